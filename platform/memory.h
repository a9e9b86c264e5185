#pragma once
// Aligned memory blocks, and how the C library's allocator keeps freed memory.
#include <cstddef>
#include <cstdint>

namespace fathomly::platform {

// `size` bytes aligned to `alignment` (a power of two, at least the alignment
// of any type); nullptr when there is no memory. On Linux a block of 4 MiB or
// more aligned to 2 MiB is mapped from the system, with transparent huge pages
// offered (advice only) for the whole huge pages that `size` fills, and handed
// straight back when freed: the allocator keeps no large file's bytes or photo
// after use. Free with free_aligned, giving the same alignment and size.
void* allocate_aligned(std::size_t alignment, std::size_t size);
void free_aligned(void* block, std::size_t alignment, std::size_t size) noexcept;

// Asks the C library's allocator to keep freed blocks of up to 32 MiB (a
// decoded 3 MP photo, its preview frame, its scratch rows) and up to 256 MiB
// of free memory at the top of its heaps for the next allocation, instead of
// handing them back to the system at once. A batch allocates and frees the
// same few large buffers file after file; memory fresh from the system costs
// a page fault on each of its pages when first written, about as much as
// decoding into it. Call once, first thing in main, before any thread starts.
// Returns whether the allocator took the settings (only glibc's has them).
bool keep_freed_memory_for_reuse();

// The computer's physical memory in bytes, or 0 when the system does not say.
std::uint64_t physical_memory();

}  // namespace fathomly::platform
