// Allocation wrappers: a heap that cannot serve a request is a fatal error,
// so callers never see a null block.  Every failure names the table and its
// size in the one form "Failed to allocate %u Kb for %s.", and a block
// beyond the 32-bit sizes the tables are built for fails at once, without
// asking the heap.  Aligned blocks are carved out of a larger plain block;
// the plain block's address sits in the pointer slot just below the aligned
// address, where aligned_release finds it.
#include <cerrno>
#include <cstdlib>

#include "support/support.h"

// Ends the run: bytes (rounded down to Kb) could not be had for label.
void allocation_failed(uint64_t bytes, const char* label) {
    uint64_t kb = bytes / 1024;
    fatal("Failed to allocate %u Kb for %s.",
          kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb), label);
}

// True when a block of bytes lies within the tables' 32-bit sizes and the
// address space.
static bool within_reach(uint64_t bytes) {
    return bytes <= max_block_bytes && bytes <= SIZE_MAX;
}

// A heap block of size bytes for label, never null.
void* alloc_or_exit(uint64_t size, const char* label) {
    void* block = within_reach(size) ? malloc(static_cast<size_t>(size)) : nullptr;
    if (block == nullptr) allocation_failed(size, label);
    return block;
}

// The block resized to size bytes for label, never null.
void* realloc_or_exit(void* block, uint64_t size, const char* label) {
    void* resized = within_reach(size) ? realloc(block, static_cast<size_t>(size)) : nullptr;
    if (resized == nullptr) allocation_failed(size, label);
    return resized;
}

// A block of size (> 0) bytes for label at a multiple of alignment (a power
// of two).  A bad alignment or a zero size is the caller's error.
void* aligned_alloc_or_exit(uint32_t alignment, uint64_t size, const char* label) {
    if ((alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        fatal("memalign failed.");
    }
    if (size == 0) fatal("memalign failed.");
    // Two pointer widths, with the heap's own alignment, leave at least one
    // pointer-sized slot below the result for the heap address.
    const uint32_t least = 2 * static_cast<uint32_t>(sizeof(void*));
    if (alignment < least) alignment = least;
    uint64_t total = size + alignment;
    void* heap =
        within_reach(size) && total <= SIZE_MAX ? malloc(static_cast<size_t>(total)) : nullptr;
    if (heap == nullptr) allocation_failed(size, label);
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
