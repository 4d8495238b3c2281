// Prime source: bitmaps of 32-bit words with an all-ones sentinel word, and
// the segmented Sieve of Eratosthenes over odd numbers that delivers every
// odd prime of a range, in order, to a callback.
#pragma once

#include <cstdint>

// ---- Bitmaps ---------------------------------------------------------------
// Bit i is bit i mod 32 of word i/32; (bits + 31)/32 data words are followed
// by one all-ones sentinel word, so scans stop without a bound test.

// Zeroed bitmap of bits bits.  Out of memory: fatal "Failed to allocate %u
// Kb for %s." with the label, or null when label is null.  Release with free().
uint32_t* alloc_bitmap(uint32_t bits, const char* label);
// Sets bits first..last inclusive (first <= last).
void set_bit_range(uint32_t* map, uint32_t first, uint32_t last);
uint32_t first_set_bit(const uint32_t* map);
// Lowest set bit at index >= i (i not beyond the sentinel word).
uint32_t next_set_bit(const uint32_t* map, uint32_t i);

inline bool test_bit(const uint32_t* map, uint32_t i) {
    return (map[i >> 5] >> (i & 31)) & 1u;
}
inline void set_bit(uint32_t* map, uint32_t i) {
    map[i >> 5] |= 1u << (i & 31);
}
inline void clear_bit(uint32_t* map, uint32_t i) {
    map[i >> 5] &= ~(1u << (i & 31));
}

// ---- Prime generator -------------------------------------------------------

typedef void (*prime_callback)(uint64_t p);

struct prime_sieve_record {
    uint32_t* base_primes;     // odd primes below x = floor(sqrt(limit)) + 1
    uint32_t base_prime_count; // at least 1 (the prime 3)
    uint64_t* next_multiple;   // per active base prime
    uint32_t active_count;     // leading base primes taking part in crossing out
    uint32_t segment_bits;     // 0 until the first init_prime_sieve; then fixed
};

extern prime_sieve_record prime_sieve;
// Primes delivered so far by every consumer; wraps modulo 2^32.
extern uint32_t primes_done;

void init_prime_sieve(uint64_t limit);
// Calls on_prime once for every odd prime lo <= p <= hi (hi <= the limit of
// init_prime_sieve), in increasing order; events are processed before each
// prime when pending, and the timers polled after each block.
void sieve_primes(uint64_t lo, uint64_t hi, prime_callback on_prime);
void free_prime_sieve();
// Forgets the chosen segment size (tests: a fresh process as far as the
// generator is concerned).
void reset_prime_sieve_size();
