// Allocation wrappers: a heap that cannot serve a request is a fatal error,
// so callers never see a null block.  Aligned blocks are carved out of a
// larger plain block; the plain block's address sits in the pointer slot just
// below the aligned address, where aligned_release finds it.
#include <cerrno>
#include <cstdlib>

#include "support/support.h"

// A heap block of size bytes, never null.
void* alloc_or_exit(uint32_t size) {
    void* block = malloc(size);
    if (block == nullptr) fatal("malloc failed.");
    return block;
}

// The block resized to size bytes, never null.
void* realloc_or_exit(void* block, uint32_t size) {
    void* resized = realloc(block, size);
    if (resized == nullptr) fatal("realloc failed.");
    return resized;
}

// A block of size (> 0) bytes at a multiple of alignment (a power of two).
void* aligned_alloc_or_exit(uint32_t alignment, uint32_t size) {
    if ((alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        fatal("memalign failed.");
    }
    if (size == 0) fatal("memalign failed.");
    // Two pointer widths, with the heap's own alignment, leave at least one
    // pointer-sized slot below the result for the heap address.
    const uint32_t least = 2 * static_cast<uint32_t>(sizeof(void*));
    if (alignment < least) alignment = least;
    size_t total = static_cast<size_t>(size) + alignment;
    if (total < size) fatal("memalign failed.");
    void* heap = malloc(total);
    if (heap == nullptr) fatal("memalign failed.");
    uintptr_t address =
        (reinterpret_cast<uintptr_t>(heap) + alignment) & ~static_cast<uintptr_t>(alignment - 1);
    void** result = reinterpret_cast<void**>(address);
    result[-1] = heap;
    return result;
}

// Frees a block from aligned_alloc_or_exit; null does nothing.
void aligned_release(void* block) {
    if (block == nullptr) return;
    free(static_cast<void**>(block)[-1]);
}
