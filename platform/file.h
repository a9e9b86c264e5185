#pragma once
// C streams on paths of any name (wide names on Windows).
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/file_state.h"

namespace fathomly::platform {

// std::fopen of `path` with `mode` ("rb", "wb", ...). nullptr with errno set
// when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// What open_for_reading found at a path.
struct ReadOpening {
  std::FILE* file = nullptr;  // open for binary reading at its start; the caller closes it
  int error = 0;              // errno when nothing was opened (EISDIR for a folder)
  bool special = false;       // a FIFO, socket or device: refused, nothing left open
  bool link = false;          // a symbolic link or junction: refused, nothing left open
  FileIdentity identity;      // of the opened file: device and inode, or volume serial and file ID
};

// Opens `path` for binary reading without waiting on what it names and
// without following a link in its last part, then checks what was opened:
// only a regular file is handed back, with its identity. A FIFO without a
// writer would otherwise block the open, and a device or socket its reads,
// with no way to cancel; a link would lead to a file the folder scan never
// offered (a name swapped for a link while a batch runs).
// `follow_last_link` opens what a last part that is a link names: only for a
// name that stands for a descriptor this program was handed ("/dev/fd/3").
ReadOpening open_for_reading(const std::filesystem::path& path, bool follow_last_link = false);

// Creates `path` for binary writing (and reading, when `readable`), failing
// when anything exists there already, so that no file is ever truncated or
// replaced: the system checks and creates in one step. nullptr with errno set
// (EEXIST for an existing entry) on failure.
std::FILE* create_new_file(const std::filesystem::path& path, bool readable = false);

// Moves the position of `file` (origin SEEK_SET, SEEK_CUR or SEEK_END) with
// 64-bit offsets; returns the new position, or -1 with errno set.
std::int64_t seek_file(std::FILE* file, std::int64_t offset, int origin);

}  // namespace fathomly::platform
