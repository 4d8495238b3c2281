// The exponents of a batch of lane starts in AVX2 registers, for the files
// of the vector forms of the large-prime walk (compiled for AVX2): the
// batches raise one base to up to double_fma_batch exponents by
// right-to-left square-and-multiply, four exponents a register.
#pragma once

#include <immintrin.h>

#include <cstdint>

// Loads exponents[0 .. count) into bits, four 64-bit lanes a register, zero
// past count, and returns the OR of them all: the batch needs no square
// beyond its highest bit.  bits has room for (count + 3) / 4 registers.
static inline uint32_t load_batch_exponents(__m256i* bits, const uint32_t* exponents,
                                            uint32_t count) {
    uint32_t all = 0;
    for (uint32_t g = 0; 4 * g < count; g++) {
        uint32_t e[4] = {0, 0, 0, 0};
        for (uint32_t i = 0; i < 4 && 4 * g + i < count; i++)
            e[i] = exponents[4 * g + i];
        all |= e[0] | e[1] | e[2] | e[3];
        bits[g] = _mm256_setr_epi64x(e[0], e[1], e[2], e[3]);
    }
    return all;
}

// The mask of the lanes whose exponent has bit `bit`, in the sign of each
// lane, where blendv reads it.
static inline __m256d batch_bit_mask(__m256i bits, int bit) {
    return _mm256_castsi256_pd(_mm256_sll_epi64(bits, _mm_cvtsi32_si128(63 - bit)));
}
