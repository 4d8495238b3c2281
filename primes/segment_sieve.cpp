// The prime generator proper: delivers every odd prime of a range, in order,
// to a callback.  Primes in the base-prime table are handed out straight
// from it; above the table a segmented Sieve of Eratosthenes over odd
// numbers takes over.  One segment bitmap (bit t = segment_low + 2t + 1) is
// set, crossed out by the active base primes and scanned, then moved up.
// Base primes join the active set in groups of 2000 once their squares
// reach the segment, so low segments do not pay for large primes; each one
// costs one division when it joins, after which next_multiple carries it.
// Before each prime the consumer's pending flag is tested (its event
// machinery gets its chance); its block call (the timer poll) comes once
// per block of primes, not per prime.
#include <cstdlib>

#include "primes/primes.h"
#include "support/tuning.h"

uint32_t primes_done = 0;

namespace {

// The pending flag of a consumer that never has anything pending.
const volatile std::sig_atomic_t nothing_pending = 0;

// Hands p to the consumer: its pending call sees the prime about to be
// delivered, so every prime below it is finished when a save or a stop
// records it.
inline void deliver(uint64_t p, const prime_consumer_record* consumer) {
    if (*consumer->pending) consumer->on_pending(consumer->context, p);
    consumer->on_prime(consumer->context, p);
    ++primes_done;
}

inline void end_block(const prime_consumer_record* consumer) {
    if (consumer->on_block) consumer->on_block(consumer->context);
}

// Brings every base prime up to sqrt(high) into the active set (or all of
// them) and gives each newcomer its first odd multiple above segment_low.
void grow_active_set(uint64_t segment_low, uint64_t high) {
    const uint32_t* q = prime_sieve.base_primes;
    uint32_t count = prime_sieve.base_prime_count;
    uint32_t old_count = prime_sieve.active_count;
    if (old_count >= count) return;
    uint32_t g = old_count == 0 ? active_group_size : old_count;
    while (g < count && static_cast<uint64_t>(q[g - 1]) * q[g - 1] <= high)
        g += active_group_size;
    if (g > count) g = count;
    prime_sieve.active_count = g;
    for (uint32_t k = old_count; k < g; ++k) {
        // segment_low lies above every base prime, so m is never q itself.
        uint64_t m = (segment_low / q[k] + 1) * q[k];
        if ((m & 1) == 0) m += q[k];
        prime_sieve.next_multiple[k] = m;
    }
}

// Crosses out the odd multiples of the active base primes inside the
// segment and carries each next multiple on to the following segment.
void cross_out(uint32_t* segment, uint64_t segment_low, uint64_t high) {
    const uint32_t* q = prime_sieve.base_primes;
    uint64_t* next = prime_sieve.next_multiple;
    uint32_t bits = prime_sieve.segment_bits;
    for (uint32_t k = 0; k < prime_sieve.active_count; ++k) {
        uint64_t m = next[k];
        if (m >= high) continue;
        uint32_t step = q[k];
        uint32_t t = static_cast<uint32_t>((m - segment_low) / 2);
        do {
            clear_bit(segment, t);
            t += step;
        } while (t < bits);
        next[k] = segment_low + 2ull * t + 1;
    }
}

} // namespace

prime_consumer_record plain_prime_consumer(prime_callback on_prime, void* context) {
    return prime_consumer_record{on_prime, context, &nothing_pending, nullptr, nullptr};
}

// Every odd prime lo <= p <= hi, ascending; hi is at most the limit of the
// preceding init_prime_sieve.
void sieve_primes(uint64_t lo, uint64_t hi, const prime_consumer_record* consumer) {
    const uint32_t* base = prime_sieve.base_primes;
    uint32_t count = prime_sieve.base_prime_count;
    uint64_t last = base[count - 1];
    uint64_t segment_low;

    if (lo <= last) {
        // First entry at or above lo, by bisection over the ascending table.
        uint32_t i = 0, end = count;
        while (i < end) {
            uint32_t mid = i + (end - i) / 2;
            if (base[mid] < lo)
                i = mid + 1;
            else
                end = mid;
        }
        while (i < count) {
            uint32_t block_end =
                count - i > base_primes_per_poll ? i + base_primes_per_poll : count;
            for (; i < block_end; ++i) {
                if (base[i] > hi) return;
                deliver(base[i], consumer);
            }
            end_block(consumer);
        }
        segment_low = last + 1;
    } else {
        // Even, so that the first candidate segment_low + 1 is the first odd
        // number at or above lo.
        segment_low = (lo & 1) == 0 ? lo : lo - 1;
    }

    uint32_t bits = prime_sieve.segment_bits;
    uint32_t* segment = alloc_bitmap(bits, "Sieve of Eratosthenes bitmap");
    prime_sieve.active_count = 0;
    while (segment_low <= hi) {
        uint64_t high = segment_low + 2ull * bits;
        grow_active_set(segment_low, high);
        set_bit_range(segment, 0, bits - 1);
        cross_out(segment, segment_low, high);

        // Positions below n stand for odd numbers up to hi.
        uint64_t span = (hi - segment_low + 1) / 2;
        uint32_t n = span < bits ? static_cast<uint32_t>(span) : bits;
        uint32_t i = first_set_bit(segment);
        while (i < n) {
            uint32_t e = n - i > segment_positions_per_poll ? i + segment_positions_per_poll : n;
            while (i < e) {
                deliver(segment_low + 2ull * i + 1, consumer);
                i = next_set_bit(segment, i + 1);
            }
            end_block(consumer);
        }
        segment_low += 2ull * bits;
    }
    std::free(segment);
}
