#pragma once
// Renames within one volume.
#include <filesystem>

namespace fathomly::platform {

// Renames `from` to `to` unless an entry of any kind exists at `to`: returns
// false, and changes nothing, when one does. The system checks and renames in
// one step (renameat2 RENAME_NOREPLACE on Linux, renamex_np RENAME_EXCL on
// macOS, MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows), so a file
// that appears at `to` at any moment is never replaced. On a POSIX file system
// without that call a hard link followed by removing `from` does the same; only
// where neither exists (FAT volumes on Linux) does a check precede the rename.
// Other failures raise std::system_error.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `to` with `from` in one step: a reader of `to` sees the old file or
// the new one, never a mix or nothing. Fails with std::system_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fathomly::platform
