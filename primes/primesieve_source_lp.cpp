// Prime source of the large-prime program: the primes of a range from the
// primesieve library's iterator (a segmented sieve of Eratosthenes with
// wheel factorisation that keeps only the sieving primes up to the square
// root of the current position, so it runs anywhere below 2^64 in little
// memory; the program's own generator would need a table of every base
// prime, gigabytes near 2^62).  The iterator is told the range's end, so
// it sizes its buffers for the range alone.
//
// Delivery follows sieve_primes: the consumer's pending call sees the
// prime about to be delivered (so a save or a stop records it), primes_done
// counts every prime, and the block call comes once per block of primes.
#include <primesieve.h>

#include "primes/primes.h"
#include "support/support.h"
#include "support/tuning.h"

// Every odd prime lo <= p <= hi, ascending; hi < 2^62.  An error of the
// library (out of memory; its iterator then returns 2^64 - 1, which ends
// the loop) is fatal.
void sieve_primes_large(uint64_t lo, uint64_t hi, const prime_consumer_record* consumer) {
    primesieve_iterator it;
    primesieve_init(&it);
    primesieve_jump_to(&it, lo < 3 ? 3 : lo, hi);
    uint32_t in_block = 0;
    for (uint64_t p = primesieve_next_prime(&it); p <= hi; p = primesieve_next_prime(&it)) {
        if (*consumer->pending) consumer->on_pending(consumer->context, p);
        consumer->on_prime(consumer->context, p);
        ++primes_done;
        if (++in_block == segment_positions_per_poll) {
            in_block = 0;
            if (consumer->on_block) consumer->on_block(consumer->context);
        }
    }
    const bool failed = it.is_error != 0;
    primesieve_free_iterator(&it);
    if (failed) fatal("The prime generator failed near " U64 ".", lo);
    if (consumer->on_block) consumer->on_block(consumer->context);
}
