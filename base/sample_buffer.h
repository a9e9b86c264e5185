#pragma once
// Storage for image samples. A batch decodes, corrects and frees photos of the
// same few sizes file after file; memory fresh from the system costs a page
// fault on each of its pages when first written, and zero-filling a buffer the
// decoder is about to overwrite costs as much again. So blocks of a photo's
// size are kept for the next photo, and samples are left unset until written.
#include <cstddef>
#include <new>
#include <utility>

namespace fathomly {

// The largest block the shelf below keeps.
inline constexpr std::size_t kLargestKeptSampleBlock = std::size_t{32} << 20;

// `bytes` of storage aligned for any sample type; raises std::bad_alloc when
// there is no memory. Blocks from 1 MiB to 32 MiB come from the shelf of freed
// blocks when one of the same rounded size waits there. Blocks of 4 MiB or
// more are aligned to 2 MiB, for the system's huge pages where it has them.
void* take_sample_block(std::size_t bytes);
// Returns a block from take_sample_block with its size. Up to twelve blocks
// (64 MiB at most, three of one size) wait on the shelf, the oldest leaving
// first; a larger block goes straight back to the system.
void give_back_sample_block(void* block, std::size_t bytes) noexcept;

// The allocator of Image samples: take_sample_block storage, and elements
// left unset by a resize that gives no value (they are default-initialized).
// Every Image constructor that does not say otherwise still sets its samples
// to zero.
template <class T>
struct SampleAllocator {
  using value_type = T;

  SampleAllocator() = default;
  template <class U>
  SampleAllocator(const SampleAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators must

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(take_sample_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { give_back_sample_block(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const SampleAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace fathomly
