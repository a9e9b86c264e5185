#pragma once
// Opening source files for reading, and reading a whole file into memory for
// the decoders that work from a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/file_state.h"
#include "platform/memory.h"

namespace fathomly {

// A source file open for reading. Only a regular file is opened: a FIFO,
// socket or device named like a photo or video is refused at once instead of
// blocking the open or the reads, and a name that is a link is not followed
// (the folder scan never offers one, so a link found here was put in a
// file's place after the scan).
class SourceFile {
 public:
  // Fails with ValueError "<name> is not a regular file." for a FIFO, socket
  // or device, "<name> is a link to another file, which is not read." for a
  // link, and with std::system_error carrying the system's text ("Cannot
  // open ...: No such file or directory", "Cannot read ...: Is a directory").
  // With `follow_last_link`, a last part that is a link is followed: only for
  // a name that stands for a descriptor this program was handed ("/dev/fd/3").
  explicit SourceFile(const std::filesystem::path& path, bool follow_last_link = false);
  // Takes over `file`, already open for binary reading (closed with this
  // object); `name` names it in messages.
  SourceFile(std::FILE* file, std::filesystem::path name);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The file's size in bytes now.
  std::uint64_t size();
  // Up to `out.size()` bytes from `offset` into `out`; fewer only where the
  // file ends. Fails with std::system_error when the system cannot read.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out);
  std::FILE* stream() { return file_; }
  // Which file was opened: the same for every name of it, another for any
  // other file (device and inode, or volume serial and file ID).
  const platform::FileIdentity& identity() const { return identity_; }
  // Closes the file before this object goes away; nothing may be read after.
  void close();

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  platform::FileIdentity identity_;
};

// The bytes of a file, read once; the file is closed when the constructor returns.
class FileBytes {
 public:
  // Fails as SourceFile does, or with std::system_error when reading fails.
  explicit FileBytes(const std::filesystem::path& path);
  // The whole of an open file, from its start.
  explicit FileBytes(SourceFile& file);
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  void read_all(SourceFile& file);

  // Frees a buffer from allocate_buffer of `capacity` bytes.
  struct Free {
    Free() noexcept : capacity(0) {}
    explicit Free(std::size_t bytes) noexcept : capacity(bytes) {}
    std::size_t capacity;
    void operator()(std::uint8_t* p) const { platform::free_aligned(p, buffer_alignment(capacity), capacity); }
  };
  static std::size_t buffer_alignment(std::size_t capacity);
  static std::unique_ptr<std::uint8_t, Free> allocate_buffer(std::size_t capacity);
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

}  // namespace fathomly
