// Set-up of the prime generator: the table of base primes, which holds every
// odd prime below x = floor(sqrt(limit)) + 1, and the choice of the segment
// size.  The base primes come from a small Sieve of Eratosthenes over the odd
// numbers below x, itself crossed out by the primes below sqrt(x), which are
// found by trial division.  The segment size follows the L2 cache once per
// process: half of it, at least 8 KiB and at most 2 MiB of bitmap.
#include <cmath>
#include <cstdlib>

#include "primes/primes.h"
#include "support/support.h"
#include "support/tuning.h"

prime_sieve_record prime_sieve;

namespace {

// Capacity of a table of the odd primes below y: floor(1.088375 y / ln y) +
// 168, which is above their count for every y up to several million.  y >= 3.
// Entries a table grows by when the bound falls short.
constexpr uint32_t table_growth = 4096;

uint32_t table_bound(uint32_t y) {
    double quotient = 1.088375 * static_cast<double>(y) / std::log(static_cast<double>(y));
    return static_cast<uint32_t>(quotient) + 168;
}

// The odd primes below r, ascending, by trial division with the primes found
// so far; r >= 3.  *count receives their number (at least 1: the prime 3).
uint32_t* small_primes_below(uint32_t r, uint32_t* count) {
    uint32_t capacity = table_bound(r);
    uint32_t* table = static_cast<uint32_t*>(alloc_or_exit(uint64_t{capacity} * 4, "base primes"));
    uint32_t n = 0;
    table[n++] = 3;
    for (uint32_t j = 5; j < r; j += 2) {
        bool prime = true;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t c = table[k];
            if (static_cast<uint64_t>(c) * c > j) break;
            if (j % c == 0) {
                prime = false;
                break;
            }
        }
        if (prime) {
            if (n == capacity) {
                capacity += table_growth;
                table = static_cast<uint32_t*>(
                    realloc_or_exit(table, uint64_t{capacity} * 4, "base primes"));
            }
            table[n++] = j;
        }
    }
    *count = n;
    return table;
}

// On the first call of the process: segment_bits = 4096 per KiB of L2, held
// to [65536, 16777216] bits, and the verbose line naming its size.
void choose_segment_size(int verbose) {
    if (prime_sieve.segment_bits != 0) return;
    uint64_t s = static_cast<uint64_t>(l2_cache_kb) * segment_bits_per_l2_kb;
    if (s > segment_bits_max)
        s = segment_bits_max;
    else if (s < segment_bits_min)
        s = segment_bits_min;
    prime_sieve.segment_bits = static_cast<uint32_t>(s);
    if (verbose >= 1)
        report_line(1, "Using %uKb for the Sieve of Eratosthenes bitmap.",
                    prime_sieve.segment_bits / 8192);
}

} // namespace

// Builds base_primes (every prime up to sqrt(limit), and at least the prime
// 3) and next_multiple for a following sieve_primes whose pmax <= limit.
void init_prime_sieve(uint64_t limit, int verbose) {
    uint64_t v = limit < 10 ? 10 : limit;
    uint32_t x = static_cast<uint32_t>(std::sqrt(static_cast<double>(v))) + 1;
    uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(x))) + 1;

    uint32_t small_count = 0;
    uint32_t* small = small_primes_below(r, &small_count);

    // Bit i stands for the odd number 2i + 1; the number 1 stays clear.
    uint32_t half = x / 2;
    uint32_t* odd_map = alloc_bitmap(half, "Sieve of Erathosthenes bitmap");
    set_bit_range(odd_map, 1, half - 1);
    for (uint32_t k = 0; k < small_count; ++k) {
        uint32_t q = small[k];
        for (uint64_t m = 3ull * q; m < x; m += 2ull * q)
            clear_bit(odd_map, static_cast<uint32_t>((m - 1) / 2));
    }
    std::free(small);

    uint32_t capacity = table_bound(x);
    uint32_t* table = static_cast<uint32_t*>(alloc_or_exit(uint64_t{capacity} * 4, "base primes"));
    uint32_t count = 0;
    for (uint32_t i = first_set_bit(odd_map); i < half; i = next_set_bit(odd_map, i + 1)) {
        if (count == capacity) {
            capacity += table_growth;
            table = static_cast<uint32_t*>(
                realloc_or_exit(table, uint64_t{capacity} * 4, "base primes"));
        }
        table[count++] = 2 * i + 1;
    }
    std::free(odd_map);

    prime_sieve.base_primes = table;
    prime_sieve.base_prime_count = count;
    prime_sieve.next_multiple = static_cast<uint64_t*>(
        alloc_or_exit(uint64_t{count} * 8, "next multiples of the base primes"));
    prime_sieve.active_count = 0;
    choose_segment_size(verbose);
}

// Releases the tables of init_prime_sieve; the segment size stays chosen.
void free_prime_sieve() {
    std::free(prime_sieve.base_primes);
    std::free(prime_sieve.next_multiple);
    prime_sieve.base_primes = nullptr;
    prime_sieve.next_multiple = nullptr;
    prime_sieve.base_prime_count = 0;
    prime_sieve.active_count = 0;
}

// Forgets the segment size, so that the next init_prime_sieve chooses it
// (and reports it) again as at the start of the process.
void reset_prime_sieve_size() {
    prime_sieve.segment_bits = 0;
}
