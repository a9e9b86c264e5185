/*
 * Lists a folder with FindFirstFileExW on Windows and opendir and readdir elsewhere, classifying
 * each entry from what the listing reports. Both versions clear error first. On any failure,
 * including one partway through, they set error and return an empty vector.
 */
#include "platform/directory.h"

#include <cerrno>
#include <memory>

#include "platform/links.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fathomly::platform {

#ifdef _WIN32

std::vector<DirectoryEntry> list_directory(const std::filesystem::path::string_type& folder, std::error_code& error) {
  error.clear();
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return {};
  }
  std::vector<DirectoryEntry> entries;
  for (;;) {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      EntryKind kind = EntryKind::other;
      // dwReserved0 holds the reparse tag. The link test comes first because a symbolic link to a
      // folder also carries the directory attribute.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_tag_is_link(data.dwReserved0))
        kind = EntryKind::link;
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        kind = EntryKind::directory;
      entries.push_back({name, kind});
    }
    // FindNextFileW fails both at the end and on error; only ERROR_NO_MORE_FILES ends the listing
    // normally.
    if (!FindNextFileW(find, &data)) {
      const DWORD last = GetLastError();
      FindClose(find);
      if (last != ERROR_NO_MORE_FILES) {
        error.assign(static_cast<int>(last), std::system_category());
        return {};
      }
      return entries;
    }
  }
}

#else

std::vector<DirectoryEntry> list_directory(const std::filesystem::path::string_type& folder, std::error_code& error) {
  error.clear();
  struct Closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
  if (!dir) {
    error.assign(errno, std::generic_category());
    return {};
  }
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared to tell the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) {
        error.assign(errno, std::generic_category());
        return {};
      }
      return entries;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      // Looks the entry up relative to the open folder without following links. If that fails, the
      // type stays unknown and the entry counts as other.
      if (::fstatat(::dirfd(dir.get()), name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
    }
    const EntryKind kind = type == DT_DIR ? EntryKind::directory : type == DT_LNK ? EntryKind::link : EntryKind::other;
    entries.push_back({name, kind});
  }
}

#endif

}  // namespace fathomly::platform
