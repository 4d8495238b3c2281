// Found factors: every hit of the sieve engine or the new-sieve builder is
// checked here before it has any effect.  The one case where the prime is
// the term itself is recognised and kept; any other hit is verified by
// exact modular arithmetic (b^n, times n, compared with -c), counted,
// appended to the factors file, shown on the screen, and the term is
// marked eliminated.  A hit that does not verify ends the run.  The line
// goes to the factors file through factors/factors_file.cpp.
#include <cstdio>

#include "factors/factors.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

// True when p divides n*b^n + c (c = sign_value[s], b = terms.base), by
// exact integer arithmetic that shares nothing with the sieve's reduction.
// 3 <= p < 2^63; needs no modulus context.
bool factor_divides(uint32_t n, int s, uint64_t p) {
    uint64_t y = exact_mulmod(exact_powmod(terms.base, n, p), n % p, p);
    // n*b^n + c = 0 mod p exactly when n*b^n = -c.
    if (sign_value[s] > 0) return y == p - 1;
    return y == 1;
}

// True when p equals n*b^n + c exactly.  Meant for n <= 63 (beyond that
// every term exceeds 2^64); needs no modulus context.
bool term_equals_prime(uint32_t n, int s, uint64_t p) {
    if (n == 0) return false;
    uint64_t v = p - static_cast<uint64_t>(static_cast<int64_t>(sign_value[s]));
    if (v % n != 0) return false;
    v /= n;
    uint32_t divisions = 0;
    while (v != 0 && v % terms.base == 0) {
        v /= terms.base;
        divisions++;
    }
    return divisions == n && v == 1;
}

// Verifies that p divides the term n of sign s (fatal otherwise), counts
// it, appends it to the factors file and, unless quiet, shows it and asks
// for a fresh status line.
void record_factor(uint32_t n, int s, uint64_t p) {
    const char* text = term_text(n, s);
    if (!factor_divides(n, s, p)) fatal(U64 " DOES NOT DIVIDE %s.", p, text);
    factor_count++;
    if (settings.factors_file) append_factor_line(settings.factors_file, p, text);
    if (settings.quiet <= 0) {
        report_line(1, U64 " | %s", p, text);
        raise_event(event_report_soon);
    }
}

// The sieve engine's hit: p divides the term at entry j of sign s.  Hits
// on dummies and on terms already removed have no effect; a prime equal to
// its term is logged and the term kept.
void record_sieve_hit(uint32_t j, int s, uint64_t p) {
    uint32_t bit = 1u << (j % 32);
    uint32_t* word = &terms.eliminated[s][j / 32];
    if (*word & bit) return;
    uint32_t n = terms.exponents[s][j];
    if (n <= 63 && term_equals_prime(n, s, p)) {
        log_line(1, "%s is prime.", term_text(n, s));
        return;
    }
    *word |= bit;
    record_factor(n, s, p);
}
