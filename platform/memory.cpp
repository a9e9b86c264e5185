#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fathomly::platform {

namespace {

// Whole multiples of the alignment, as std::aligned_alloc requires; 0 when
// the size cannot be rounded up.
std::size_t rounded_size(std::size_t alignment, std::size_t size) {
  if (size == 0) size = 1;
  if (size > static_cast<std::size_t>(-1) - alignment) return 0;
  return (size + alignment - 1) / alignment * alignment;
}

#if defined(__linux__)
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Blocks mapped from the system rather than taken from the allocator.
bool mapped(std::size_t alignment, std::size_t rounded) { return alignment >= HUGE_PAGE && rounded >= 2 * HUGE_PAGE; }
#endif

}  // namespace

void* allocate_aligned(std::size_t alignment, std::size_t size) {
  const std::size_t rounded = rounded_size(alignment, size);
  if (rounded == 0) return nullptr;
#ifdef _WIN32
  return _aligned_malloc(rounded, alignment);
#elif defined(__linux__)
  if (mapped(alignment, rounded)) {
    // Mapped with room to align, the unaligned ends handed back at once.
    if (rounded > static_cast<std::size_t>(-1) - alignment) return nullptr;
    const std::size_t span = rounded + alignment;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (start + span > aligned + rounded)
      ::munmap(reinterpret_cast<void*>(aligned + rounded), start + span - aligned - rounded);
    void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    // First-touch page faults otherwise cost a multi-megabyte file more time
    // than reading it. Only the huge pages the requested size fills are
    // offered: the rest of the last one stays in small pages, resident only
    // where it is written.
    ::madvise(block, (size == 0 ? 1 : size) / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
#endif
    return block;
  }
  return std::aligned_alloc(alignment, rounded);
#else
  return std::aligned_alloc(alignment, rounded);
#endif
}

void free_aligned(void* block, [[maybe_unused]] std::size_t alignment, [[maybe_unused]] std::size_t size) noexcept {
  if (!block) return;
#ifdef _WIN32
  _aligned_free(block);
#elif defined(__linux__)
  const std::size_t rounded = rounded_size(alignment, size);
  if (mapped(alignment, rounded))
    ::munmap(block, rounded);
  else
    std::free(block);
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

std::uint64_t physical_memory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#elif defined(__APPLE__)
  std::uint64_t bytes = 0;
  std::size_t size = sizeof bytes;
  return sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) == 0 ? bytes : 0;
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
#endif
}

}  // namespace fathomly::platform
