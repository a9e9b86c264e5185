/*
 * Converts between filesystem paths and UTF-8 text. On Windows each direction calls the system
 * converter twice: the first call, given no buffer, returns the needed length, and the second
 * fills a string of exactly that size. On other systems the bytes pass through unchanged. The path
 * overload hands its native string to the string overload.
 */
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include <limits>
#include <stdexcept>
#endif

namespace fathomly::platform {

#ifdef _WIN32

std::string to_utf8(const std::filesystem::path::string_type& native) {
  if (native.empty()) return {};
  // The Windows conversion calls take the length as an int, so a longer input cannot be passed to
  // them.
  if (native.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("A path is too long to convert.");
  const int length = static_cast<int>(native.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, native.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, native.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("A path is too long to convert.");
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return std::filesystem::path(std::move(wide));
}

#else

// POSIX names are bytes, returned here exactly as they are.
std::string to_utf8(const std::filesystem::path::string_type& native) { return native; }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

#endif

std::string to_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace fathomly::platform
