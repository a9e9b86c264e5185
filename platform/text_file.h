#pragma once
// Text files: the line end of the system. Files written as text (the output
// marker, the JSON files) end their lines with it; cube files always use LF.
#include <string>
#include <string_view>

namespace fathomly::platform {

#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// `text` with every LF replaced by the system's line end.
std::string with_line_ends(std::string_view text);

}  // namespace fathomly::platform
