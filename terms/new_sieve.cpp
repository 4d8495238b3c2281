// New sieve builder (-B): every exponent nmin..nmax (and at least 2) of
// each selected sign starts as a candidate in one bitmap per sign, and three
// cheap passes thin the bitmaps before the survivors enter the term table:
//   1. for an odd base, the terms with odd n are even numbers;
//   2. terms n*b^n+c = x^t+c with x = m*b^r have the algebraic factor x+c
//      (every t >= 2 for c = -1, odd t for c = +1);
//   3. every odd prime p up to B = min(sqrt(nmax), pmax) is applied by
//      residue classes of n modulo the period of n*b^n mod p
//      (terms/tiny_primes.cpp).
// The main sieve then starts at B + 1.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "factors/factors.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

// Candidate bitmaps, bit k for the exponent nmin + k; null for a sign not in use.
uint32_t* phase1_bitmap[2];

// Bits of a bitmap covering nmin..nmax (nmax - nmin < 2^32 - 1 by the driver's checks).
static uint32_t phase1_bits() {
    return settings.nmax - settings.nmin + 1u;
}

// The smallest exponent a new sieve holds: nmin, but never below 2.  The
// terms with n = 0 and 1 (+-1 and b+-1) are not Cullen or Woodall numbers
// of interest, and the reader of the MultiSieve form refuses a first line
// with n < 2, so a sieve that held them could not be read back.
static uint32_t first_kept_exponent() {
    return settings.nmin < 2 ? 2 : settings.nmin;
}

// Clears the bits of the odd exponents; returns how many were set.  The base
// is odd, so n*b^n+-1 is even exactly when n is odd.
static uint32_t remove_even_terms(uint32_t* map) {
    uint32_t count = 0;
    const uint64_t last = static_cast<uint64_t>(settings.nmax) - settings.nmin;
    for (uint64_t k = (settings.nmin + 1u) % 2u; k <= last; k += 2) {
        const uint32_t bit = static_cast<uint32_t>(k);
        if (test_bit(map, bit)) {
            clear_bit(map, bit);
            count++;
        }
    }
    return count;
}

// Clears the bit of exponent u (nmin <= u <= nmax) in the map of sign s and
// logs the algebraic factor; returns 1 when the bit was set.
static uint32_t remove_algebraic_term(int s, uint64_t u, uint64_t m, uint64_t r) {
    const uint32_t k = static_cast<uint32_t>(u - settings.nmin);
    if (!test_bit(phase1_bitmap[s], k)) return 0;
    clear_bit(phase1_bitmap[s], k);
    // Every value is below 2^32 (u <= nmax, m^2 <= u, r <= u) and printed
    // unsigned, so bases of 2^31 and above read as themselves.
    const uint32_t b = terms.base;
    const uint32_t n = static_cast<uint32_t>(u);
    if (s == 0)
        log_line(0, "(%u*%u^%u-1)%%(%u*%u^%u-1)", n, b, n, static_cast<uint32_t>(m), b,
                 static_cast<uint32_t>(r));
    else
        log_line(0, "(%u*%u^%u+1)%%(%u*%u^%u+1)", n, b, n, static_cast<uint32_t>(m), b,
                 static_cast<uint32_t>(r));
    return 1;
}

// Removes every candidate u = m^t * b^e (m >= 2, t >= 2) with t | e + u:
// then u*b^u = (m*b^r)^t with r = (e + u)/t.  Visits e, then m, then t in
// ascending order.  Every bound is tested on a product below 2^49, which a
// 64-bit value holds: h <= nmax before h*h is formed, m^2*h <= nmax*h and
// m^t*h <= nmax*m.  Returns the number of bits cleared.
static uint32_t remove_algebraic_terms() {
    const uint64_t top = settings.nmax;
    const uint64_t b = terms.base;
    uint32_t count = 0;
    uint64_t h = 1;
    for (uint64_t e = 0; h <= top && h * h <= top; e++, h *= b) {
        for (uint64_t m = 2; m * m * h <= top; m++) {
            uint64_t u = m * m * h;
            for (uint64_t t = 2; u <= top; t++, u *= m) {
                if ((e + u) % t != 0 || u < settings.nmin) continue;
                const uint64_t r = (e + u) / t;
                if (terms.sign_enabled[0]) count += remove_algebraic_term(0, u, m, r);
                if (terms.sign_enabled[1] && t % 2 == 1) count += remove_algebraic_term(1, u, m, r);
            }
        }
    }
    return count;
}

// Adds the exponents whose bits are still set, ascending, as terms of sign s.
// Scans word by word with 64-bit indices, so a bitmap of nearly 2^32 bits
// is walked without index overflow.
static void add_surviving_terms(int s) {
    const uint32_t* map = phase1_bitmap[s];
    const uint64_t bits = static_cast<uint64_t>(settings.nmax) - settings.nmin + 1u;
    const uint64_t words = (bits + 31) / 32;
    for (uint64_t w = 0; w < words; w++) {
        uint32_t word = map[w];
        while (word != 0) {
            const uint64_t k = w * 32 + static_cast<uint64_t>(__builtin_ctz(word));
            word &= word - 1;
            if (k >= bits) break;
            add_term(settings.nmin + static_cast<uint32_t>(k), sign_value[s]);
        }
    }
}

// Builds the term table of a new sieve from base, nmin, nmax and the signs
// in use (terms.sign_enabled), removing even terms, algebraic factors and
// the primes 3..B; leaves pmin = min(B + 1, pmax).  Preconditions (checked
// by the driver): base >= 2, nmin < nmax < 2^32 - 1, pmax set.
void init_phase1_sieve() {
    terms.base = settings.base;
    factor_count = 0;
    set_elapsed_secs(0);
    set_cpu_secs(0);
    // Tiny-prime factors go to the factors file only, never to the screen.
    const int saved_quiet = settings.quiet;
    settings.quiet = 1;

    const double root = std::sqrt(static_cast<double>(settings.nmax));
    const double pmax = static_cast<double>(settings.pmax);
    const uint32_t bound = static_cast<uint32_t>(root < pmax ? root : pmax);
    run_phase = phase_new_sieve;
    init_prime_sieve(bound, settings.verbose);

    uint32_t even_count = 0;
    for (int s = 0; s < 2; s++) {
        phase1_bitmap[s] = nullptr;
        if (!terms.sign_enabled[s]) continue;
        phase1_bitmap[s] = alloc_bitmap(phase1_bits(), "init_phase1_sieve");
        if (first_kept_exponent() <= settings.nmax)
            set_bit_range(phase1_bitmap[s], first_kept_exponent() - settings.nmin,
                          settings.nmax - settings.nmin);
        if (terms.base % 2 == 1) even_count += remove_even_terms(phase1_bitmap[s]);
    }
    factor_count += even_count;
    if (settings.verbose >= 1 && even_count != 0)
        report_line(1, "Removed %u even terms without logging factors.", even_count);

    const uint32_t algebraic_count = remove_algebraic_terms();
    factor_count += algebraic_count;
    if (settings.verbose >= 1 && algebraic_count != 0)
        report_line(1, "Removed %u terms with algebraic factors.", algebraic_count);

    if (settings.verbose >= 1)
        report_line(1, "Removing tiny factors (3 <= p <= %u) from new sieve ...", bound);
    run_phase = phase_new_sieve_primes;
    apply_tiny_primes(bound);

    for (int s = 0; s < 2; s++)
        if (phase1_bitmap[s] != nullptr) add_surviving_terms(s);
    for (int s = 0; s < 2; s++) {
        std::free(phase1_bitmap[s]);
        phase1_bitmap[s] = nullptr;
    }
    free_prime_sieve();

    if (settings.verbose >= 1)
        report_line(1, "Removed %u terms from new sieve in %.2f sec.", factor_count,
                    read_elapsed_secs());
    settings.quiet = saved_quiet;
    const uint64_t next = static_cast<uint64_t>(bound) + 1u;
    settings.pmin = next < settings.pmax ? next : settings.pmax;
}
