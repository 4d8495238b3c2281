// Time-stamp counter for the prefetch timing of the sieve setup.
//
// The counter is read with rdtsc right after cpuid (leaf 0): cpuid waits
// for every earlier instruction to finish, so the reading is not taken
// before the step being timed has completed.  Only differences of two
// readings are used.  Both intrinsics are plain instructions of every
// processor the 32-bit build supports; neither needs SSE2.
#include <cpuid.h>
#include <x86intrin.h>

#include "engine/engine_internal.h"

// Counter value after a serialising cpuid; monotonic on one processor.
uint64_t read_time_stamp() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    (void)eax;
    (void)ebx;
    (void)ecx;
    (void)edx;
    return static_cast<uint64_t>(__rdtsc());
}
