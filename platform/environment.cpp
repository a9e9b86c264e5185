/*
 * Reads and sets process environment variables as UTF-8 text, with one implementation per platform
 * chosen at compile time. On Windows, names and values are converted to wide strings and read
 * through the wide C runtime, while setting a variable writes both the runtime's table and the
 * system's. Elsewhere the narrow getenv and setenv calls are used directly. A failure to set a
 * variable raises std::system_error naming the variable.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8_path.h"
#endif

namespace fathomly::platform {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& text) { return path_from_utf8(text).native(); }

}  // namespace

std::optional<std::string> environment(const std::string& name) {
  const wchar_t* value = _wgetenv(wide(name).c_str());
  // An unset variable gives nullopt, so a variable that is set but empty stays distinguishable
  // from one that is missing.
  if (!value) return std::nullopt;
  return to_utf8(std::wstring(value));
}

void set_environment(const std::string& name, const std::string& value) {
  // The C runtime's copy (what getenv and Qt read) and the system's (what
  // child processes inherit) are both updated.
  const std::wstring key = wide(name), text = wide(value);
  if (_wputenv_s(key.c_str(), text.c_str()) != 0)
    throw std::system_error(EINVAL, std::generic_category(), "Could not set the environment variable " + name);
  if (!SetEnvironmentVariableW(key.c_str(), text.c_str()))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "Could not set the environment variable " + name);
}

#else

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_environment(const std::string& name, const std::string& value) {
  // The third argument 1 replaces any existing value; setenv reports failure as non-zero with
  // errno set.
  if (::setenv(name.c_str(), value.c_str(), 1) != 0)
    throw std::system_error(errno, std::generic_category(), "Could not set the environment variable " + name);
}

#endif

}  // namespace fathomly::platform
