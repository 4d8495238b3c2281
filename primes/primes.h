// Prime source: bitmaps of 32-bit words with an all-ones sentinel word, and
// the segmented Sieve of Eratosthenes over odd numbers that delivers every
// odd prime of a range, in order, to a callback.
#pragma once

#include <csignal>
#include <cstdint>

#include "support/build_config.h"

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

typedef void (*prime_callback)(void* context, uint64_t p);

// Where the generator delivers: on_prime(context, p) for each prime, and
// the two calls it makes between primes on the consumer's behalf, so the
// generator itself knows nothing of events or timers.
struct prime_consumer_record {
    prime_callback on_prime;
    void* context;
    // Tested before each prime; when nonzero, on_pending(context, p) runs
    // first with the prime about to be delivered (every prime below it done).
    const volatile std::sig_atomic_t* pending;
    void (*on_pending)(void* context, uint64_t p);
    // After each block of primes, or null.
    void (*on_block)(void* context);
};

// A consumer of on_prime alone: nothing pending, nothing between blocks.
prime_consumer_record plain_prime_consumer(prime_callback on_prime, void* context);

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

// Base primes for primes up to limit; the first call of the process also
// chooses the segment size from the L2 cache (printed when verbose >= 1).
void init_prime_sieve(uint64_t limit, int verbose);
// Delivers every odd prime lo <= p <= hi (hi <= the limit of
// init_prime_sieve), in increasing order, to the consumer.
void sieve_primes(uint64_t lo, uint64_t hi, const prime_consumer_record* consumer);
void free_prime_sieve();
#if KV_LARGE_PRIMES
// The prime source of the large-prime program: every odd prime lo <= p <=
// hi for any hi below 2^62, ascending, from the primesieve library, to the
// consumer as sieve_primes delivers (primes_done counted too).  Needs no
// init_prime_sieve.
void sieve_primes_large(uint64_t lo, uint64_t hi, const prime_consumer_record* consumer);
#endif

// The prime source of a sieve run, set up for primes up to limit, then
// delivering a range, then released: the program's own generator, or in
// the large-prime program primesieve, which needs no set-up.
inline void open_run_primes(uint64_t limit, int verbose) {
#if KV_LARGE_PRIMES
    (void)limit;
    (void)verbose;
#else
    init_prime_sieve(limit, verbose);
#endif
}
inline void run_primes(uint64_t lo, uint64_t hi, const prime_consumer_record* consumer) {
#if KV_LARGE_PRIMES
    sieve_primes_large(lo, hi, consumer);
#else
    sieve_primes(lo, hi, consumer);
#endif
}
inline void close_run_primes() {
#if !KV_LARGE_PRIMES
    free_prime_sieve();
#endif
}
// Forgets the chosen segment size (tests: a fresh process as far as the
// generator is concerned).
void reset_prime_sieve_size();
