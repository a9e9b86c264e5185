/*
 * Reads files into memory through the platform layer. SourceFile opens a path while refusing
 * special files and links, gives its size and positioned reads on a stdio stream, and closes the
 * stream when destroyed. FileBytes reads a SourceFile whole into one aligned buffer, sized from
 * the stated length and doubled whenever the data fills it, so a file that grows during the read
 * is still taken to its end.
 */
#include "media/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/utf8_path.h"

namespace fathomly {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  // Wraps the error code as a std::system_error in the generic category; the message is the verb
  // followed by the UTF-8 path, as in "Cannot open" plus the path.
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + platform::to_utf8(path));
}

constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

// Large buffers are aligned to 2 MiB, for the huge pages the platform offers them.
std::size_t FileBytes::buffer_alignment(std::size_t capacity) {
  // A capacity of 4 MiB or more gets 2 MiB alignment; a smaller one gets the alignment of
  // std::max_align_t.
  return capacity >= 2 * kLargePage ? kLargePage : alignof(std::max_align_t);
}

std::unique_ptr<std::uint8_t, FileBytes::Free> FileBytes::allocate_buffer(std::size_t capacity) {
  void* p = platform::allocate_aligned(buffer_alignment(capacity), capacity);
  if (!p) throw std::bad_alloc();
  return std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(p), Free{capacity});
}

SourceFile::SourceFile(const std::filesystem::path& path, bool follow_last_link) : path_(path) {
  const platform::ReadOpening opened = platform::open_for_reading(path, follow_last_link);
  if (opened.special) throw ValueError(platform::to_utf8(path.filename()) + " is not a regular file.");
  if (opened.link)
    throw ValueError(platform::to_utf8(path.filename()) + " is a link to another file, which is not read.");
  // A directory is reported as "Cannot read" and any other failure as "Cannot open", with the
  // platform's error code.
  if (!opened.file) fail(opened.error == EISDIR ? "Cannot read" : "Cannot open", path, opened.error);
  file_ = opened.file;
  identity_ = opened.identity;
}

SourceFile::SourceFile(std::FILE* file, std::filesystem::path name) : path_(std::move(name)), file_(file) {
  if (!file_) fail("Cannot open", path_, EBADF);
}

SourceFile::~SourceFile() { close(); }

void SourceFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::uint64_t SourceFile::size() {
  const std::int64_t end = platform::seek_file(file_, 0, SEEK_END);
  // errno may be 0 here, so EIO stands in and the thrown error never carries code 0. This leaves
  // the stream at its end, and read_at seeks on its own.
  if (end < 0) fail("Cannot read", path_, errno ? errno : EIO);
  return static_cast<std::uint64_t>(end);
}

std::size_t SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // An offset above the int64 maximum is refused before it reaches the signed seek.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      platform::seek_file(file_, static_cast<std::int64_t>(offset), SEEK_SET) < 0)
    fail("Cannot read", path_, errno ? errno : EINVAL);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = std::fread(out.data() + done, 1, out.size() - done, file_);
    done += n;
    // At end of file the count is short rather than an error; only a stream error throws.
    if (n == 0) {
      if (std::ferror(file_)) fail("Cannot read", path_, errno ? errno : EIO);
      break;
    }
  }
  return done;
}

FileBytes::FileBytes(const std::filesystem::path& path) {
  SourceFile file(path);
  read_all(file);
}

FileBytes::FileBytes(SourceFile& file) { read_all(file); }

void FileBytes::read_all(SourceFile& source) {
  std::FILE* file = source.stream();
  const std::filesystem::path& path = source.path();
  const std::int64_t stated = platform::seek_file(file, 0, SEEK_END);
  // The stream is rewound after measuring, because reading starts from byte zero.
  if (stated < 0 || platform::seek_file(file, 0, SEEK_SET) < 0) fail("Cannot read", path, errno ? errno : EIO);
  // A regular file is read in one piece of its stated size; one that grows
  // meanwhile is read on until its end.
  std::size_t capacity = stated >= 0 && static_cast<std::uint64_t>(stated) < (std::uint64_t{1} << 40)
                             ? static_cast<std::size_t>(stated) + 1
                             : 1 << 16;
  // The extra byte lets a file of unchanged size finish without growing: a stated 1000 gives
  // capacity 1001, fread returns 1000 and the next returns 0. A stated size of 1 TiB or more
  // starts at 64 KiB instead.
  data_ = allocate_buffer(capacity);
  for (;;) {
    // A full buffer doubles, and the bytes read so far are copied over before the old buffer is
    // released.
    if (size_ == capacity) {
      const std::size_t grown = capacity * 2;
      std::unique_ptr<std::uint8_t, Free> bigger = allocate_buffer(grown);
      std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
      capacity = grown;
    }
    const std::size_t n = std::fread(data_.get() + size_, 1, capacity - size_, file);
    size_ += n;
    if (n == 0) {
      if (std::ferror(file)) fail("Cannot read", path, errno ? errno : EIO);
      break;
    }
  }
}

}  // namespace fathomly
