#pragma once
// Aligned memory blocks.
#include <cstddef>

namespace fathomly::platform {

// `size` bytes aligned to `alignment` (a power of two, at least the alignment
// of any type); nullptr when there is no memory. On Linux a block of 4 MiB or
// more is offered transparent huge pages (advice only). Free with free_aligned.
void* allocate_aligned(std::size_t alignment, std::size_t size);
void free_aligned(void* block) noexcept;

}  // namespace fathomly::platform
