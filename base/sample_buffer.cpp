#include "base/sample_buffer.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/memory.h"

namespace fathomly {
namespace {

constexpr std::size_t kSmallest = std::size_t{1} << 20;
constexpr std::size_t kLargest = kLargestKeptSampleBlock;
constexpr std::size_t kMostBlocks = 12;
constexpr std::size_t kMostBytes = std::size_t{64} << 20;
// Blocks of one size kept at most: a batch holds three photos of a size at once
// (two reads and a write), and a burst of frees of one size (a cache emptied
// of its preview frames) must not push every other size off the shelf.
constexpr std::size_t kMostOfOneSize = 3;
// Sizes are matched in steps of 64 KiB: a batch's photos of one camera setting
// decode to exactly the same size, and a step keeps nearly equal ones apart.
constexpr std::size_t kStep = std::size_t{64} << 10;

std::size_t rounded(std::size_t bytes) { return (bytes + kStep - 1) / kStep * kStep; }
bool shelved(std::size_t bytes) { return bytes >= kSmallest && bytes <= kLargest; }

// Blocks from 4 MiB up are aligned to 2 MiB, which on Linux maps them with
// transparent huge pages: a 24 MP photo's 69 MiB then takes a few dozen
// first-touch page faults instead of 17,600, which on some virtual machines
// cost more than decoding the photo.
constexpr std::size_t kHugeAlignment = std::size_t{2} << 20;
constexpr std::size_t kSmallestAligned = std::size_t{4} << 20;

// A block of exactly `size` bytes from the system; nullptr when there is no memory.
void* system_block(std::size_t size) {
  return size >= kSmallestAligned ? platform::allocate_aligned(kHugeAlignment, size) : std::malloc(size);
}
void release(void* block, std::size_t size) noexcept {
  if (size >= kSmallestAligned)
    platform::free_aligned(block, kHugeAlignment, size);
  else
    std::free(block);
}

struct Block {
  void* memory;
  std::size_t size;  // rounded
};

// Up to kMostBlocks freed blocks, oldest first, kMostOfOneSize of a size, in
// fixed storage: putting a block back allocates nothing.
class Shelf {
 public:
  void* take(std::size_t size) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (blocks_[i].size != size) continue;
      void* memory = blocks_[i].memory;
      remove(i);
      return memory;
    }
    return nullptr;
  }

  // Keeps the block, letting the oldest go while the shelf holds too much.
  void put(void* memory, std::size_t size) noexcept {
    std::array<Block, kMostBlocks + 1> leaving{};
    std::size_t leaving_count = 0;
    {
      std::lock_guard lock(mutex_);
      std::size_t same = 0;
      for (std::size_t i = 0; i < count_; ++i) same += blocks_[i].size == size ? 1 : 0;
      if (same == kMostOfOneSize) {
        leaving[leaving_count++] = {memory, size};  // as good as those kept
        memory = nullptr;
      }
      while (memory && count_ > 0 && (count_ == kMostBlocks || bytes_ + size > kMostBytes)) {
        leaving[leaving_count++] = blocks_[0];
        remove(0);
      }
      if (memory) {
        blocks_[count_++] = {memory, size};
        bytes_ += size;
      }
    }
    for (std::size_t i = 0; i < leaving_count; ++i) release(leaving[i].memory, leaving[i].size);
  }

 private:
  void remove(std::size_t i) {
    bytes_ -= blocks_[i].size;
    for (std::size_t j = i + 1; j < count_; ++j) blocks_[j - 1] = blocks_[j];
    --count_;
  }

  std::mutex mutex_;
  std::array<Block, kMostBlocks> blocks_{};
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

// Never destroyed: an image in static storage may give its block back after
// this file's statics are gone.
Shelf& shelf() {
  static Shelf* const instance = new Shelf;
  return *instance;
}

}  // namespace

void* take_sample_block(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  const std::size_t size = shelved(bytes) ? rounded(bytes) : bytes;
  if (shelved(bytes))
    if (void* memory = shelf().take(size)) return memory;
  void* memory = system_block(size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

void give_back_sample_block(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  if (shelved(bytes))
    shelf().put(block, rounded(bytes));
  else
    release(block, bytes);
}

}  // namespace fathomly
