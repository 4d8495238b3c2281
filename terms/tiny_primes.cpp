// Tiny-prime pass of the new-sieve builder: every odd prime p up to the
// bound B removes from the candidate bitmaps the terms it divides.
//
// n*b^n mod p depends only on n mod p and on n mod D, where D = p - 1, or
// (p - 1)/2 when b is a quadratic residue (D is a multiple of the order of
// b), so L = p*D is a period in n.  For each j in [0, D), p divides
// n*b^n + c exactly when n = j (mod D) and n = -c*b^(-j) (mod p): one
// residue class x_j modulo L by the Chinese remainder theorem.  The pass
// walks j with one product per step and visits only the exponents of the
// range in each class: O(D) products per prime plus one visit per hit.
//
// Hits are recorded in the order of a walk over one whole period, i = 1 to
// L, and within a class by ascending n: the classes that reach the range
// are sorted by their representative before they are walked.  That walk
// itself (L products per prime) is kept as phase1_prime_by_period, the
// reference the faster pass is measured and tested against.
//
// While the pass runs, the factors file stays open and buffered, and the
// status line shows the pass's own prime and share done.  Events are
// handled between primes and, within a long prime, every few thousand
// visits, so a stop acts at once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "engine/modular.h"
#include "factors/factors.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

void (*tiny_prime_method)(uint64_t p) = phase1_prime;
bool tiny_prime_buffering = true;

namespace {

// Visits between two timer polls inside one prime.
constexpr uint32_t visits_per_poll = 1u << 16;

uint32_t visits_since_poll = 0;

// Classes of the prime at hand that meet the range: representative << 1 | s.
uint64_t* class_list = nullptr;

// True when a is a quadratic residue modulo the odd prime q (0 < a < q),
// by the Jacobi symbol: factors of two by the q mod 8 rule, then
// reciprocity and reduction until the divisor divides the modulus.
bool is_quadratic_residue(uint32_t a, uint32_t q) {
    int sign = 1;
    for (;;) {
        while (a % 2 == 0) {
            a /= 2;
            if (q % 8 == 3 || q % 8 == 5) sign = -sign;
        }
        if (a % 4 == 3 && q % 4 == 3) sign = -sign;
        if (q % a == 0) break;
        const uint32_t next = q % a;
        q = a;
        a = next;
    }
    return a == 1 && sign == 1;
}

// D for the odd prime q not dividing b (r = b mod q): q - 1, halved when b
// is a quadratic residue; b^D = 1 (mod q) either way.
uint32_t residue_period(uint32_t r, uint32_t q) {
    return is_quadratic_residue(r, q) ? (q - 1u) / 2u : q - 1u;
}

// Visits n = first, first + period, ... up to nmax for sign s, counting
// the visits: every visits_per_poll of them the timers are polled and
// pending events handled, so a stop or a status line does not wait for
// the end of a prime with many hits.  64-bit steps, so the walk ends at
// nmax rather than wrapping past 2^32.
void walk_class(uint64_t first, uint32_t period, int s, uint64_t p) {
    for (uint64_t n = first; n <= settings.nmax; n += period) {
        if (n >= settings.nmin) phase1_hit(static_cast<uint32_t>(n), s, p);
        if (++visits_since_poll == visits_per_poll) {
            visits_since_poll = 0;
            poll_timers();
            if (event_pending) process_events(p);
        }
    }
}

// The first exponent of the class x (mod period) at or above nmin, given
// low = nmin rounded down to a multiple of period and offset = nmin - low.
inline uint64_t first_in_class(uint32_t x, uint64_t low, uint32_t offset, uint32_t period) {
    return low + x + (x < offset ? period : 0u);
}

// The per-prime callback of the pass: the chosen method, then a timer
// poll, so the status line and the save deadline keep their interval even
// though the prime generator polls only after large blocks.
void apply_tiny_prime(void*, uint64_t p) {
    tiny_prime_method(p);
    poll_timers();
}

} // namespace

// Hit handler of the tiny-prime pass: p divides the term n (nmin <= n <=
// nmax) of sign s.  A term equal to p is kept and reported; otherwise the
// term is removed and its factor recorded.  Returns 1 when it was removed.
uint32_t phase1_hit(uint32_t n, int s, uint64_t p) {
    const uint32_t k = n - settings.nmin;
    if (!test_bit(phase1_bitmap[s], k)) return 0;
    if (n <= 31 && term_equals_prime(n, s, p)) {
        log_line(1, "%s is prime.", term_text(n, s));
        return 0;
    }
    clear_bit(phase1_bitmap[s], k);
    record_factor(n, s, p);
    return 1;
}

// Applies the odd prime p (3 <= p < 2^16) by residue classes: for each j
// in [0, D) the class of n = j (mod D), n = -c*b^(-j) (mod p) modulo L =
// p*D, for each sign in use.  With u = b^(-j)/D and v = j/D (mod p) the
// CRT lift is n = j + D*t with t = u - v for c = -1 and t = -(u + v) for
// c = +1; u takes one product per step, v one addition.
void phase1_prime(uint64_t p) {
    const uint32_t q = static_cast<uint32_t>(p);
    const uint32_t r = terms.base % q;
    if (r == 0) return; // p divides b, hence no term
    const uint32_t d = residue_period(r, q);
    const uint32_t period = q * d;
    const uint32_t b_inverse = r == 1 ? 1u : static_cast<uint32_t>(invmod(r, q));
    const uint32_t d_inverse = d == 1 ? 1u : static_cast<uint32_t>(invmod(d, q));
    const uint64_t low = settings.nmin - settings.nmin % period;
    const uint32_t offset = settings.nmin % period;

    uint32_t classes = 0;
    uint32_t u = d_inverse; // b^(-j) / D mod q
    uint32_t v = 0;         // j / D mod q
    for (uint32_t j = 0; j < d; j++) {
        const uint32_t sum = u + v >= q ? u + v - q : u + v;
        for (int s = 0; s < 2; s++) {
            if (!terms.sign_enabled[s]) continue;
            const uint32_t t = s == 0 ? (u >= v ? u - v : u + q - v) : (sum == 0 ? 0 : q - sum);
            const uint32_t x = j + d * t; // < D*q = L
            if (first_in_class(x, low, offset, period) <= settings.nmax)
                class_list[classes++] = static_cast<uint64_t>(x) << 1 | static_cast<uint32_t>(s);
        }
        u = static_cast<uint32_t>(static_cast<uint64_t>(u) * b_inverse % q);
        v = v + d_inverse >= q ? v + d_inverse - q : v + d_inverse;
    }

    std::sort(class_list, class_list + classes);
    for (uint32_t i = 0; i < classes; i++) {
        const uint32_t x = static_cast<uint32_t>(class_list[i] >> 1);
        const int s = static_cast<int>(class_list[i] & 1u);
        walk_class(first_in_class(x, low, offset, period), period, s, p);
    }
}

// The reference pass: applies the odd prime p (3 <= p < 2^16) by walking
// one whole period of i*b^i mod p, i = 1 to L, with two products per step,
// and visiting the exponents of the range congruent to each hit.  Same
// hits in the same order as phase1_prime, in O(p*D) products.
void phase1_prime_by_period(uint64_t p) {
    const uint32_t q = static_cast<uint32_t>(p);
    const uint32_t r = terms.base % q;
    if (r == 0) return; // p divides b, hence no term
    const uint32_t period = q * residue_period(r, q);
    const uint64_t low = settings.nmin - settings.nmin % period;
    const uint32_t offset = settings.nmin % period;

    // The class walks handle events, which run under the program's own
    // floating-point state: the scope is closed around each of them.
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    const modulus_record m = reciprocal_modulus(p);
    const int64_t minus_one = static_cast<int64_t>(p) - 1;
    int64_t x = 1;
    for (uint32_t i = 1; i <= period; i++) {
        x = mulmod_reciprocal(x, r, &m);               // b^i mod p
        const int64_t y = mulmod_reciprocal(x, i, &m); // i*b^i mod p
        // i = L is never a hit (p divides L), so i < period here.
        int s = y == 1 && terms.sign_enabled[0]           ? 0
                : y == minus_one && terms.sign_enabled[1] ? 1
                                                          : -1;
        if (s < 0) continue;
        close_rounding_scope(&scope);
        walk_class(first_in_class(i, low, offset, period), period, s, p);
        open_rounding_scope(&scope);
    }
    close_rounding_scope(&scope);
}

// Applies the primes 3..bound (bound < 2^16) with tiny_prime_method.  The
// status line meanwhile measures the pass, from 2 to bound; the factors
// file is held open (when tiny_prime_buffering) and is flushed, synced and
// closed before this returns.
void apply_tiny_primes(uint32_t bound) {
    const uint64_t saved_start = range_start;
    const uint64_t saved_pmax = settings.pmax;
    range_start = 2;
    settings.pmax = bound;
    start_time = std::time(nullptr);
    // At most D < bound classes per sign.
    class_list =
        static_cast<uint64_t*>(alloc_or_exit(uint64_t{bound + 1u} * 16u, "tiny prime classes"));
    visits_since_poll = 0;
    if (tiny_prime_buffering) hold_factors_file();

    const prime_consumer_record consumer = event_prime_consumer(apply_tiny_prime, nullptr);
    sieve_primes(3, bound, &consumer);

    release_factors_file();
    std::free(class_list);
    class_list = nullptr;
    range_start = saved_start;
    settings.pmax = saved_pmax;
}
