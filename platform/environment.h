#pragma once
// The process environment, as UTF-8 text.
#include <optional>
#include <string>

namespace fathomly::platform {

// The value of the variable `name`, or nothing when it is not set.
std::optional<std::string> environment(const std::string& name);

// Sets (or replaces) the variable for this process and the programs it starts.
// Fails with std::system_error.
void set_environment(const std::string& name, const std::string& value);

// The separator between the folders of the search path (PATH).
#ifdef _WIN32
inline constexpr char SEARCH_PATH_SEPARATOR = ';';
#else
inline constexpr char SEARCH_PATH_SEPARATOR = ':';
#endif

}  // namespace fathomly::platform
