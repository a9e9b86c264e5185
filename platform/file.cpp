#include "platform/file.h"

#include <cerrno>

#include "platform/links.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace fathomly::platform {

namespace {

// What open_for_reading gives when it opened nothing.
ReadOpening nothing_opened(int error, bool special = false, bool link = false) {
  ReadOpening out;
  out.error = error;
  out.special = special;
  out.link = link;
  return out;
}

ReadOpening opened_file(std::FILE* file, FileIdentity identity) {
  ReadOpening out;
  out.file = file;
  out.identity = identity;
  return out;
}

}  // namespace

#ifdef _WIN32

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

HANDLE open_read_handle(const std::filesystem::path& path, DWORD flags) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

ReadOpening open_for_reading(const std::filesystem::path& path, bool follow_last_link) {
  // CreateFileW never waits on what it opens; backup semantics let a folder
  // open too, so that it can be told apart. The entry itself is opened, not
  // what a link or junction points to; any other reparse point (a cloud or
  // deduplicated file) is an ordinary file and is opened again for its data.
  HANDLE handle = open_read_handle(path, follow_last_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return nothing_opened(errno_of(GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(handle);
    if (reparse_tag_is_link(tag.ReparseTag)) return nothing_opened(ELOOP, false, true);
    handle = open_read_handle(path, 0);
    if (handle == INVALID_HANDLE_VALUE) return nothing_opened(errno_of(GetLastError()));
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nothing_opened(0, true);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    return nothing_opened(EISDIR);
  }
  const FileIdentity identity{info.dwVolumeSerialNumber,
                              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDONLY);
  if (fd < 0) {
    CloseHandle(handle);
    return nothing_opened(EMFILE);
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    _close(fd);  // closes the handle too
    return nothing_opened(error);
  }
  return opened_file(file, identity);
}

std::FILE* create_new_file(const std::filesystem::path& path, bool readable) {
  // CREATE_NEW is the exclusive create; the C runtime's "x" mode is missing
  // from the older runtimes.
  const DWORD access = GENERIC_WRITE | (readable ? GENERIC_READ : 0);
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (readable ? _O_RDWR : _O_WRONLY));
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, readable ? "w+b" : "wb");
  if (!file) {
    const int error = errno;
    _close(fd);  // closes the handle too
    errno = error;
  }
  return file;
}

std::int64_t seek_file(std::FILE* file, std::int64_t offset, int origin) {
  if (_fseeki64(file, offset, origin) != 0) return -1;
  return _ftelli64(file);
}

#else

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

ReadOpening open_for_reading(const std::filesystem::path& path, bool follow_last_link) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; no terminal becomes
  // the process's own.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_last_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // A socket cannot be opened at all (ENXIO): say what it is instead.
    const int error = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return nothing_opened(ELOOP, false, true);
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return nothing_opened(0, true);
    return nothing_opened(error);
  }
  auto refuse = [fd](int error, bool special) {
    ::close(fd);
    return nothing_opened(error, special);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(errno, false);
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR, false);
  if (!S_ISREG(st.st_mode)) return refuse(0, true);
  // Reads of a regular file never wait in the sense O_NONBLOCK means; the
  // flag goes all the same, so that the stream behaves as fopen's would.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errno, false);
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) return refuse(errno, false);
  return opened_file(file, FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

std::FILE* create_new_file(const std::filesystem::path& path, bool readable) {
  const int fd = ::open(path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, readable ? "w+b" : "wb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

std::int64_t seek_file(std::FILE* file, std::int64_t offset, int origin) {
  static_assert(sizeof(off_t) >= sizeof(std::int64_t), "64-bit file offsets");
  if (::fseeko(file, static_cast<off_t>(offset), origin) != 0) return -1;
  return static_cast<std::int64_t>(::ftello(file));
}

#endif

}  // namespace fathomly::platform
