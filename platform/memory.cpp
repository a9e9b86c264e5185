#include "platform/memory.h"

#include <cstdlib>

#ifdef _WIN32
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fathomly::platform {

void* allocate_aligned(std::size_t alignment, std::size_t size) {
  // Whole multiples of the alignment, as std::aligned_alloc requires.
  if (size == 0) size = 1;
  if (size > static_cast<std::size_t>(-1) - alignment) return nullptr;
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#ifdef _WIN32
  return _aligned_malloc(rounded, alignment);
#else
  void* block = std::aligned_alloc(alignment, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // First-touch page faults otherwise cost a multi-megabyte file more time than reading it.
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  if (block && alignment >= HUGE_PAGE && rounded >= 2 * HUGE_PAGE) ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
#endif
}

void free_aligned(void* block) noexcept {
#ifdef _WIN32
  _aligned_free(block);
#else
  std::free(block);
#endif
}

bool keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Blocks above the mmap threshold come straight from the system and go back
  // to it when freed; blocks below it are reused. A 24 MP photo (72 MiB) stays
  // above it, so the peak a batch reaches does not grow.
  constexpr int MMAP_THRESHOLD = 32 << 20;
  constexpr int TRIM_THRESHOLD = 256 << 20;
  return mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) == 1 && mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD) == 1;
#else
  return false;
#endif
}

}  // namespace fathomly::platform
