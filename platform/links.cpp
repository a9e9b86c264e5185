/*
 * Tells whether a path is a symbolic link (or, on Windows, a junction) and resolves the links in a
 * path to give an absolute one. On Windows, the reparse tag of the directory entry decides what
 * counts as a link. Resolution there asks the system for the final path of the longest existing
 * prefix and appends the rest unchanged. Elsewhere, the standard library's symlink_status and
 * weakly_canonical do this work. When nothing can be resolved, the result is the lexically
 * normalised absolute path.
 */
#include "platform/links.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>
#endif

namespace fathomly::platform {

namespace {
constexpr std::uint32_t TAG_MOUNT_POINT = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr std::uint32_t TAG_SYMLINK = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
}  // namespace

// Only symbolic links and mount points (junctions) count as links; any other reparse tag, such as
// a cloud file's, marks an ordinary entry.
bool reparse_tag_is_link(std::uint32_t tag) { return tag == TAG_SYMLINK || tag == TAG_MOUNT_POINT; }

#ifdef _WIN32

bool is_link(const std::filesystem::path& path) {
  WIN32_FIND_DATAW data{};
  // The entry's own attributes and, for a reparse point, its tag.
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  // A missing or unreadable entry is reported as not a link.
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparse_tag_is_link(data.dwReserved0);
}

namespace {

// The final path of an existing file or folder, links and junctions resolved.
bool final_path(const std::filesystem::path& path, std::filesystem::path& out) {
  // Zero access rights are enough to query the name, and backup semantics let a folder open too.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      CloseHandle(handle);
      return false;
    }
    // A result shorter than the buffer is the path itself; otherwise length is the size needed,
    // and the loop retries with a larger buffer.
    if (length < buffer.size()) {
      std::wstring text(buffer.data(), length);
      // "\\?\C:\..." becomes "C:\...", "\\?\UNC\server\share" becomes "\\server\share".
      if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
        text = L"\\\\" + text.substr(8);
      else if (text.rfind(L"\\\\?\\", 0) == 0)
        text = text.substr(4);
      out = std::filesystem::path(std::move(text));
      CloseHandle(handle);
      return true;
    }
    buffer.resize(length + 1);
  }
}

}  // namespace

std::filesystem::path resolve_links(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  absolute = absolute.lexically_normal();
  // The longest existing beginning is resolved by the system; the rest is kept.
  std::filesystem::path head = absolute, tail;
  while (!head.empty()) {
    std::filesystem::path resolved;
    // Trace: for C:\a\b\c where only C:\a exists, tail grows to b and then b\c, and the result is
    // the final path of C:\a joined with b\c.
    if (final_path(head, resolved)) return tail.empty() ? resolved : (resolved / tail).lexically_normal();
    // The loop stops at the root, so a path whose drive cannot be opened falls back to the
    // normalised absolute path.
    if (head == head.root_path() || !head.has_relative_path()) break;
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = head.parent_path();
  }
  return absolute;
}

#else

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

std::filesystem::path resolve_links(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // If the absolute path cannot be formed, the path is kept as given.
  if (ec) absolute = path;
  // weakly_canonical resolves the existing prefix and normalises the rest lexically.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

#endif

}  // namespace fathomly::platform
