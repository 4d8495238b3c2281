// The one check between a 64-bit size and the 32-bit sizes of the
// allocation wrappers, shared by every table that grows with the sieve.
#include "support/support.h"

// bytes when below 4 GiB; otherwise fatal with failure.
uint32_t allocation_size_32(uint64_t bytes, const char* failure) {
    if (bytes > 0xFFFFFFFFull) fatal("%s", failure);
    return static_cast<uint32_t>(bytes);
}
