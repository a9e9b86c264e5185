#pragma once
// Listing one folder with the kind of each entry.
#include <filesystem>
#include <system_error>
#include <vector>

namespace fathomly::platform {

enum class EntryKind {
  directory,  // a folder (on Windows also a reparse point that is not a link)
  link,       // a symbolic link of any target, a dangling one, or a Windows junction
  other,      // files, special files, and entries whose kind cannot be read
};

struct DirectoryEntry {
  std::filesystem::path::string_type name;  // as the system lists it
  EntryKind kind;
};

// The entries of `folder` in the order the system lists them, without "." and
// "..". The kind comes with the listing where the system gives it; an entry
// of unknown kind costs one lookup. On failure `error` is set and the entries
// listed so far are dropped.
std::vector<DirectoryEntry> list_directory(const std::filesystem::path::string_type& folder, std::error_code& error);

}  // namespace fathomly::platform
