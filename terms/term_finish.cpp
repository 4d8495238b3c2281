// Finishing the term table once it is loaded: each sign in use is checked
// for its minimum count, sorted and checked for duplicates; gmul becomes the
// gcd (Euclid) of all neighbour differences of both signs.  Gaps wider than
// the dummy limit L are then filled with dummy entries, stepped evenly down
// from the upper term in multiples of gmul and marked eliminated, so that
// no distance the sieve engine steps over exceeds L by much; the gap table
// holds each distance in units of gmul, less one, and gmax its largest value.
#include <algorithm>

#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// Euclid on unsigned 32-bit values; gcd(0, x) = x.
uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Dummies beyond this many for each real term make the walk over the
// entries that many times longer than the terms need: such a table is
// worth a warning (a lone exponent far from the others is the usual cause).
constexpr uint64_t dummies_per_term_warned = 16;

// Minimum count, sort, duplicate test of sign s; widens settings.nmin/nmax
// to its extremes and folds its differences into gmul.
void check_sign(int s) {
    uint32_t count = terms.term_count[s];
    if (count < build_min_terms)
        fatal("Sieve contains %u `%+d' terms, at least %d are needed.", count, sign_value[s],
              static_cast<int>(build_min_terms));
    uint32_t* n = terms.exponents[s];
    std::sort(n, n + count);
    for (uint32_t i = 1; i < count; ++i)
        if (n[i] == n[i - 1]) fatal("Duplicate term in input: %s", term_text(n[i], s));
    settings.nmin = std::min(settings.nmin, n[0]);
    settings.nmax = std::max(settings.nmax, n[count - 1]);
    for (uint32_t i = 1; i < count; ++i)
        terms.gmul = gcd(terms.gmul, n[i] - n[i - 1]);
}

// The dummy limit: -d (at least gmul), or 6 times the widest mean spacing of
// a sign capped by gmul times an eighth of the L1 cache in bytes; always a
// multiple of gmul.  Exact integer arithmetic in 64 bits.
uint64_t dummy_limit() {
    uint64_t gmul = terms.gmul;
    uint64_t limit;
    if (settings.dummy_limit != 0) {
        limit = std::max<uint64_t>(gmul, settings.dummy_limit);
    } else {
        limit = 0;
        for (int s = 0; s < 2; ++s) {
            uint32_t count = terms.term_count[s];
            if (count == 0) continue;
            const uint32_t* n = terms.exponents[s];
            uint64_t v = 6ull * (n[count - 1] - n[0]) / count;
            limit = std::max(limit, v);
        }
        limit = std::min(limit, gmul * l1_cache_kb * 128u);
    }
    return limit - limit % gmul;
}

// Dummy entries sign s needs so that no gap exceeds limit: (d - 1) / limit
// for each wider gap d, none at all when limit <= gmul.
uint64_t count_dummies(int s, uint64_t limit) {
    if (limit <= terms.gmul) return 0;
    const uint32_t* n = terms.exponents[s];
    uint64_t dummies = 0;
    for (uint32_t i = 1; i < terms.term_count[s]; ++i) {
        uint32_t d = n[i] - n[i - 1];
        if (d > limit) dummies += (d - 1) / limit;
    }
    return dummies;
}

// Moves the terms of sign s to their final places from the top down and
// puts the dummies of each wide gap below its upper term, step apart, where
// step = d / (k + 1) rounded down to a multiple of gmul.  Entry 0 stays.
void spread_dummies(int s, uint64_t limit) {
    uint32_t* n = terms.exponents[s];
    uint32_t* eliminated = terms.eliminated[s];
    uint32_t gmul = terms.gmul;
    uint32_t i = terms.term_count[s] - 1;
    uint32_t j = terms.entry_count[s] - 1;
    while (i > 0) {
        n[j] = n[i];
        uint32_t d = n[i] - n[i - 1];
        if (d > limit) {
            uint32_t k = static_cast<uint32_t>((d - 1) / limit);
            uint32_t step = d / (k + 1);
            step -= step % gmul;
            for (; k > 0; --k) {
                n[j - 1] = n[j] - step;
                --j;
                set_bit(eliminated, j);
            }
        }
        --j;
        --i;
    }
}

// Entry count, eliminated bitmap, dummies and gap table of sign s.
// Returns the number of dummies added.
uint32_t lay_out_sign(int s, uint64_t limit, entry_count_check check) {
    uint64_t dummies = count_dummies(s, limit);
    uint64_t entries = terms.term_count[s] + dummies;
    if (entries > build_max_entries)
        fatal("Sieve has " U64 " `%+d' terms, maximum is %u", entries, sign_value[s],
              build_max_entries);
    uint32_t entry_count = static_cast<uint32_t>(entries);
    // The sieve's largest table of a sign may not fit: that fails now,
    // before anything else is built, rather than when the sieve starts.
    if (check != nullptr) check(s, entry_count);
    terms.entry_count[s] = entry_count;
    terms.eliminated[s] = alloc_bitmap(entry_count, "eliminated terms");
    terms.exponents[s] = static_cast<uint32_t*>(realloc_or_exit(
        terms.exponents[s], uint64_t{entry_count} * sizeof(uint32_t), exponents_label[s]));
    terms.capacity[s] = entry_count;
    if (dummies != 0) spread_dummies(s, limit);

    const uint32_t* n = terms.exponents[s];
    uint32_t* gaps = static_cast<uint32_t*>(
        alloc_or_exit(uint64_t{entry_count - 1} * sizeof(uint32_t), gaps_label[s]));
    for (uint32_t i = 0; i + 1 < entry_count; ++i) {
        gaps[i] = (n[i + 1] - n[i]) / terms.gmul - 1;
        terms.gmax = std::max(terms.gmax, gaps[i]);
    }
    terms.gaps[s] = gaps;
    return static_cast<uint32_t>(dummies);
}

} // namespace

// Sorts, checks and pads the loaded table and builds its gap table; after it
// settings.nmin and settings.nmax are the extreme exponents present.
// All failures are fatal, check's included (none when null).
void finish_term_table(entry_count_check check) {
    if (terms.term_count[0] + terms.term_count[1] == 0) fatal("Empty sieve.");
    settings.nmin = 4294967295u;
    settings.nmax = 0;
    terms.gmul = 0;
    for (int s = 0; s < 2; ++s)
        if (terms.term_count[s] != 0) check_sign(s);

    // Each sign in use holds at least the build minimum of distinct
    // exponents, so gmul >= 1 from here on.
    uint64_t limit = dummy_limit();

    terms.gmax = 0;
    uint32_t dummies = 0;
    for (int s = 0; s < 2; ++s)
        if (terms.term_count[s] != 0) dummies += lay_out_sign(s, limit, check);

    const uint64_t real = uint64_t{terms.term_count[0]} + terms.term_count[1];
    if (dummies > real * dummies_per_term_warned)
        warn("Added %u dummy terms to fill gaps greater than %u between exponents, more than " U64
             " for each of the " U64 " terms: every prime walks them all.",
             dummies, static_cast<uint32_t>(limit), dummies_per_term_warned, real);
    else if (settings.verbose >= 1 && dummies != 0)
        report_line(1, "Added %u dummy term%s to fill gaps greater than %u between exponents.",
                    dummies, plural(dummies), static_cast<uint32_t>(limit));
}
