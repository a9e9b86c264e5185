#pragma once
// Paths as UTF-8 text and back. Every path shown to the user, written into a
// report or passed to another program goes through these two functions:
// path::string() would use the ANSI code page on Windows and fail on names
// outside it.
#include <filesystem>
#include <string>
#include <string_view>

namespace fathomly::platform {

// The path as UTF-8. On POSIX systems names are bytes and come back unchanged,
// whatever they hold; on Windows the UTF-16 name is converted (an unpaired
// surrogate becomes U+FFFD).
std::string to_utf8(const std::filesystem::path& path);
// The same for a name or path in the system's own string type.
std::string to_utf8(const std::filesystem::path::string_type& native);

// The path named by UTF-8 text (invalid bytes become U+FFFD on Windows and are
// kept as they are elsewhere).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace fathomly::platform
