// The term table while it is loaded and after it is finished: adding terms
// (filtered by the exponent range and the signs in use, appended in arrival
// order to arrays that grow by 4096 entries), the text form of a term, and
// the walk over the live terms that the ABC writer takes.
#include <algorithm>
#include <cstdio>

#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

const int sign_value[2] = {-1, +1};
const char* const exponents_label[2] = {"exponents of the -1 terms", "exponents of the +1 terms"};
const char* const gaps_label[2] = {"gap table of the -1 terms", "gap table of the +1 terms"};

term_table_record terms;

namespace {
constexpr uint32_t growth_step = 4096;
} // namespace

// Empties the table without freeing: no terms, no base, both signs in use
// (the driver narrows them for -C or -W).
void reset_term_table() {
    terms = term_table_record{};
    terms.sign_enabled[0] = 1;
    terms.sign_enabled[1] = 1;
}

// The table is empty, with both signs in use, from the start of the process.
[[maybe_unused]] static const int term_table_initialised = (reset_term_table(), 0);

// Appends n to its sign unless n lies outside settings.nmin..nmax or the sign
// is not in use.  Order and duplicates are left to finish_term_table.
void add_term(uint32_t n, int c) {
    int s = sign_index(c);
    if (n < settings.nmin || n > settings.nmax || !terms.sign_enabled[s]) return;
    if (terms.term_count[s] == terms.capacity[s]) {
        uint64_t capacity = static_cast<uint64_t>(terms.capacity[s]) + growth_step;
        terms.exponents[s] = static_cast<uint32_t*>(
            realloc_or_exit(terms.exponents[s], capacity * sizeof(uint32_t), exponents_label[s]));
        terms.capacity[s] = static_cast<uint32_t>(capacity);
    }
    terms.exponents[s][terms.term_count[s]++] = n;
}

// "%u*%u^%u%+d" in a static buffer that the next call overwrites.
const char* term_text(uint32_t n, int s) {
    static char text[48];
    std::snprintf(text, sizeof text, "%u*%u^%u%+d", n, terms.base, n, sign_value[s]);
    return text;
}

// "+1" with no c = -1 terms, "+/-1" with both signs, "-1" with c = -1 alone.
const char* sign_set_text() {
    if (terms.term_count[0] == 0) return "+1";
    return terms.term_count[1] != 0 ? "+/-1" : "-1";
}

// Finished table: visits every entry that is neither a dummy nor factored,
// sign 0 then 1, ascending n; returns the number of visits.
uint32_t for_each_live_term(live_term_visitor visitor, void* context) {
    uint32_t calls = 0;
    for (int s = 0; s < 2; ++s) {
        if (terms.term_count[s] == 0) continue;
        const uint32_t* n = terms.exponents[s];
        const uint32_t* eliminated = terms.eliminated[s];
        for (uint32_t j = 0; j < terms.entry_count[s]; ++j) {
            if (test_bit(eliminated, j)) continue;
            visitor(n[j], sign_value[s], context);
            ++calls;
        }
    }
    return calls;
}

// Finished table: true, with the entry index in *j, when sign s holds the
// exponent n (a dummy included; the entries ascend and are distinct).
bool find_entry(int s, uint32_t n, uint32_t* j) {
    const uint32_t* first = terms.exponents[s];
    const uint32_t* last = first + terms.entry_count[s];
    const uint32_t* at = std::lower_bound(first, last, n);
    if (at == last || *at != n) return false;
    *j = static_cast<uint32_t>(at - first);
    return true;
}

// Finished table: true when sign s holds n as a live term (not a dummy, not
// factored).
bool is_live_term(int s, uint32_t n, uint32_t* j) {
    return find_entry(s, n, j) && !test_bit(terms.eliminated[s], *j);
}
