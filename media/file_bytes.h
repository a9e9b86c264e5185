#pragma once
// Reading a whole file into memory for the decoders that work from a buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/memory.h"

namespace fathomly {

// The bytes of a file, read once; the file is closed when the constructor returns.
class FileBytes {
 public:
  // Fails with std::system_error carrying the system's text ("Cannot open ...: No such file or directory").
  explicit FileBytes(const std::filesystem::path& path);
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { platform::free_aligned(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

}  // namespace fathomly
