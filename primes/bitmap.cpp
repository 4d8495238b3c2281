// Bitmaps of 32-bit words: bit i is bit i mod 32 of word i/32.  Every bitmap
// carries one all-ones sentinel word after its data words, so the set-bit
// scans below run without a bound test: a scan that finds no set data bit
// stops in the sentinel word and returns an index at or beyond the size.
// The scans take whole words and the lowest set bit of the first non-zero one.
#include "primes/primes.h"

#include <cstdlib>
#include <cstring>

#include "support/support.h"

// A bitmap of bits bits with every data bit clear and the sentinel word set.
// Without memory: fatal "Failed to allocate %u Kb for %s." when a label is
// given, otherwise null.  The block is released with free().
uint32_t* alloc_bitmap(uint32_t bits, const char* label) {
    // bits + 31 is taken in 64 bits: a bitmap of nearly 2^32 bits must not wrap.
    uint64_t data_words = (static_cast<uint64_t>(bits) + 31) / 32;
    uint64_t bytes = (data_words + 1) * sizeof(uint32_t);
    uint32_t* map = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (map == nullptr) {
        if (label != nullptr) allocation_failed(bytes, label);
        return nullptr;
    }
    std::memset(map, 0, static_cast<size_t>(data_words * sizeof(uint32_t)));
    map[data_words] = 0xFFFFFFFFu;
    return map;
}

// Sets bits first..last inclusive; first <= last, both inside the data words.
void set_bit_range(uint32_t* map, uint32_t first, uint32_t last) {
    uint32_t first_word = first >> 5;
    uint32_t last_word = last >> 5;
    uint32_t first_mask = 0xFFFFFFFFu << (first & 31);
    uint32_t last_mask = 0xFFFFFFFFu >> (31 - (last & 31));
    if (first_word == last_word) {
        map[first_word] |= first_mask & last_mask;
        return;
    }
    map[first_word] |= first_mask;
    for (uint32_t w = first_word + 1; w < last_word; ++w)
        map[w] = 0xFFFFFFFFu;
    map[last_word] |= last_mask;
}

// Index of the lowest set bit; the sentinel word guarantees one exists.
uint32_t first_set_bit(const uint32_t* map) {
    uint32_t w = 0;
    while (map[w] == 0)
        ++w;
    return (w << 5) + static_cast<uint32_t>(__builtin_ctz(map[w]));
}

// Index of the lowest set bit at or above i; i must not lie beyond the
// sentinel word.
uint32_t next_set_bit(const uint32_t* map, uint32_t i) {
    uint32_t w = i >> 5;
    uint32_t word = map[w] & (0xFFFFFFFFu << (i & 31));
    while (word == 0)
        word = map[++w];
    return (w << 5) + static_cast<uint32_t>(__builtin_ctz(word));
}
