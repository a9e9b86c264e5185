/*
 * Renames a file without replacing anything at the destination, or replaces the destination in one
 * step, with code chosen per system at compile time. On Windows both operations call MoveFileExW
 * and differ only in the MOVEFILE_REPLACE_EXISTING flag. Elsewhere rename_no_replace tries the
 * system's exclusive rename first, then a hard link followed by unlink, and last an existence
 * check followed by a plain rename; replace_file is a plain rename. Every unexpected failure goes
 * through fail, which throws std::system_error naming both paths in UTF-8.
 */
#include "platform/rename.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <stdio.h>  // renamex_np
#endif

namespace fathomly::platform {

namespace {

// The category goes with the code: Windows callers pass GetLastError values with system_category,
// POSIX callers pass errno with generic_category.
[[noreturn]] void fail(int error, const std::error_category& category, const std::filesystem::path& from,
                       const std::filesystem::path& to) {
  throw std::system_error(error, category, "Could not rename " + to_utf8(from) + " to " + to_utf8(to));
}

}  // namespace

#ifdef _WIN32

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  const DWORD error = GetLastError();
  // Both codes mean an entry is already at `to`, so that outcome is reported as false rather than
  // raised.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  fail(static_cast<int>(error), std::system_category(), from, to);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
  fail(static_cast<int>(GetLastError()), std::system_category(), from, to);
}

#else

namespace {

// The system's exclusive rename: 1 done, 0 refused (exists), -1 not available
// on this file system; other failures raise.
int exclusive_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) return 0;
  // These codes mean the kernel or file system lacks the exclusive call, so -1 sends the caller to
  // the fallbacks instead of raising.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return -1;
  fail(errno, std::generic_category(), from, to);
#elif defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno == ENOTSUP || errno == EINVAL) return -1;
  fail(errno, std::generic_category(), from, to);
#else
  (void)from;
  (void)to;
  return -1;
#endif
}

}  // namespace

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int renamed = exclusive_rename(from, to);
  // Results 1 and 0 are final; only -1 reaches the fallbacks below.
  if (renamed >= 0) return renamed == 1;
  // A second name for the file is made only where none exists; then the old
  // name goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    // If unlink fails, the file is left with both names, and the raised error reports it.
    if (::unlink(from.c_str()) != 0) fail(errno, std::generic_category(), from, to);
    return true;
  }
  if (errno == EEXIST) return false;
  // Only these codes, meaning the volume cannot make a hard link here, fall through to the check
  // and rename below; any other failure raises.
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
    fail(errno, std::generic_category(), from, to);
  // No hard links either: check, then rename.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at `to` still counts as an existing
  // entry and blocks the rename.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, std::generic_category(), from, to);
  return true;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // POSIX rename replaces an existing `to` in a single step, so no separate removal is needed.
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, std::generic_category(), from, to);
}

#endif

}  // namespace fathomly::platform
