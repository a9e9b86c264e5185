#include "media/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/memory.h"
#include "platform/utf8_path.h"

namespace fathomly {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + platform::to_utf8(path));
}

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// A buffer for `size` bytes. Large ones are aligned to 2 MiB and, on Linux,
// offered huge pages: first-touch page faults otherwise cost a multi-megabyte
// photo or RAW file more time than reading it.
std::uint8_t* allocate(std::size_t size) {
  void* p = platform::allocate_aligned(size >= 2 * kLargePage ? kLargePage : alignof(std::max_align_t), size);
  if (!p) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

FileBytes::FileBytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail("Cannot read", path, EISDIR);
  std::FILE* file = platform::open_file(path, "rb");
  if (!file) fail("Cannot open", path, errno);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  // A regular file is read in one piece of its stated size; one that grows
  // meanwhile, or has no size, is read on until its end.
  const auto stated = std::filesystem::file_size(path, ec);
  std::size_t capacity = !ec && stated < (std::uint64_t{1} << 40) ? static_cast<std::size_t>(stated) + 1 : 1 << 16;
  data_.reset(allocate(capacity));
  for (;;) {
    if (size_ == capacity) {
      const std::size_t grown = capacity * 2;
      std::unique_ptr<std::uint8_t, Free> bigger(allocate(grown));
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
