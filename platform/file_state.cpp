/*
 * Reports a file's identity, modification time and size, following links, with one implementation
 * for Windows and one for POSIX systems. On Windows the file is opened for attributes only and
 * queried through its handle; elsewhere stat fills the same fields. Both convert the modification
 * time to nanoseconds since the Unix epoch and throw std::system_error naming the path on failure.
 */
#include "platform/file_state.h"

#include <cerrno>
#include <system_error>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fathomly::platform {

#ifdef _WIN32

FileState file_state(const std::filesystem::path& path) {
  // Opening the file follows links; backup semantics let folders open too.
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot read " + to_utf8(path));
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  // The error code is read before CloseHandle runs, since that call could overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok) throw std::system_error(static_cast<int>(error), std::system_category(), "Cannot read " + to_utf8(path));

  // FILETIME counts 100 ns intervals since 1601-01-01.
  constexpr std::int64_t EPOCH_OFFSET = 116444736000000000;  // 1601 to 1970 in 100 ns
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
  FileState state;
  // Subtracting the 1601-to-1970 offset and scaling by 100 gives nanoseconds; for example, ticks
  // equal to EPOCH_OFFSET plus 10 give 1000 ns.
  state.modified_ns = (ticks - EPOCH_OFFSET) * 100;
  state.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state.identity.volume = info.dwVolumeSerialNumber;
  state.identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return state;
}

#else

FileState file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot read " + to_utf8(path));
#if defined(__APPLE__)
  // macOS names the modification timespec st_mtimespec; other systems name it st_mtim.
  const auto& mtime = st.st_mtimespec;
#else
  const auto& mtime = st.st_mtim;
#endif
  FileState state;
  // Whole seconds times 10^9 plus the nanosecond part: 2 s and 5 ns give 2000000005.
  state.modified_ns = static_cast<std::int64_t>(mtime.tv_sec) * 1000000000 + mtime.tv_nsec;
  state.size = static_cast<std::uintmax_t>(st.st_size);
  state.identity.volume = static_cast<std::uint64_t>(st.st_dev);
  state.identity.file = static_cast<std::uint64_t>(st.st_ino);
  return state;
}

#endif

}  // namespace fathomly::platform
