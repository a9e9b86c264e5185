#include "media/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace fathomly {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileBytes::FileBytes(const std::filesystem::path& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) fail("Cannot open", path, errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) fail("Cannot read", path, errno);
  if (S_ISDIR(info.st_mode)) fail("Cannot read", path, EISDIR);
  // Regular files are read in one piece of their stated size; anything that
  // grows or has no size (a pipe) is read until its end.
  std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  capacity = std::max<std::size_t>(capacity, 1 << 16);
  data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  for (;;) {
    if (size_ == capacity) {
      const std::size_t grown = capacity * 2;
      auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
      std::copy(data_.get(), data_.get() + size_, bigger.get());
      data_ = std::move(bigger);
      capacity = grown;
    }
    const ssize_t n = ::read(file.fd, data_.get() + size_, capacity - size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read", path, errno);
    }
    if (n == 0) break;
    size_ += static_cast<std::size_t>(n);
  }
}

}  // namespace fathomly
