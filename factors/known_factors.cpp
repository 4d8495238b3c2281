// Known factors: before the sieve starts, the terms named in a file of
// earlier factors (option -k) are removed from the unfinished term table.
// Each line is a factor line in either of the forms the factors file is
// written in, the MultiSieve form tried first.  A factor small enough for
// the build's verification bound is verified first, so that a wrong line
// cannot silently thin the sieve; a larger one is used unverified with a
// warning.  Each line finds its term by binary search over the exponents
// of its sign in ascending order; removed terms are marked and the table
// is compacted once at the end, keeping the arrival order.
//
// The same lines are read again when a range resumes without the sieve
// saved with its checkpoint: the factors file then names the terms the
// interrupted run removed, and each of them with a verified factor inside
// the range is removed from the finished table, as the uninterrupted run
// would have removed it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "factors/factors.h"
#include "primes/primes.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// Consecutive lines without a factor after which a known-factors file is
// given up.
const uint32_t known_factor_reject_limit = 1000000;

// One parsed factor line: p divides k*b^n + c.
struct factor_line {
    uint32_t k, b, n;
    int c;
    uint64_t p;
};

// Fills line from text in either form; true when the line names a term of
// this sieve's shape n*b^n+-1 (k = n >= 2, b the table's base, |c| = 1).
bool parse_factor_line(const char* text, factor_line* line) {
    int fields =
        scan_pattern(text, "(%u*%u^%u%d)%%%I64u", &line->k, &line->b, &line->n, &line->c, &line->p);
    if (fields <= 0)
        fields = scan_pattern(text, "%I64u | %u*%u^%u%d", &line->p, &line->k, &line->b, &line->n,
                              &line->c);
    return fields == 5 && line->k >= 2 && line->k == line->n && line->b == terms.base &&
           (line->c == 1 || line->c == -1);
}

// Counts one more line without a factor; fatal at the limit.
void count_rejected_line(uint32_t* run, const char* path) {
    if (++*run >= known_factor_reject_limit)
        fatal("Stopped reading `%s' after %u consecutive lines without a factor.", path, *run);
}

// Lookup of the exponents of each sign while the file is read, built at
// the first line for the sign: the positions j of exponents[s] in
// ascending order of exponent, equal exponents together (none needed when
// the table is already ascending, as the builder and the writer leave
// it), and a bitmap of the positions given up.  The table itself keeps its
// arrival order and its values until compaction, so the order stays valid.
struct exponent_index {
    bool built;
    uint32_t* order;   // positions by exponent; null when the table is ascending
    uint32_t* removed; // bitmap over positions
};

exponent_index index_of[2];

bool is_ascending(const uint32_t* e, uint32_t count) {
    for (uint32_t j = 1; j < count; j++)
        if (e[j] < e[j - 1]) return false;
    return true;
}

void build_index(int s) {
    exponent_index& x = index_of[s];
    const uint32_t count = terms.term_count[s];
    const uint32_t* e = terms.exponents[s];
    x.built = true;
    x.removed = alloc_bitmap(count, "known factors");
    if (is_ascending(e, count)) return;
    x.order = static_cast<uint32_t*>(alloc_or_exit(uint64_t{count} * 4u + 4u, "known factors"));
    for (uint32_t j = 0; j < count; j++)
        x.order[j] = j;
    std::stable_sort(x.order, x.order + count, [e](uint32_t a, uint32_t b) { return e[a] < e[b]; });
}

// Forgets the index of sign s (also one left by a read that ended early).
void release_index(int s) {
    std::free(index_of[s].order);
    std::free(index_of[s].removed);
    index_of[s] = exponent_index{false, nullptr, nullptr};
}

// Position k of the ascending order of sign s.
inline uint32_t position(const exponent_index& x, uint32_t k) {
    return x.order == nullptr ? k : x.order[k];
}

// Marks every exponent n of sign s as removed; returns how many were still
// there.  O(log term_count) by binary search, after one index build.
uint32_t mark_exponent(int s, uint32_t n) {
    if (!index_of[s].built) build_index(s);
    const exponent_index& x = index_of[s];
    const uint32_t* e = terms.exponents[s];
    const uint32_t count = terms.term_count[s];
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (e[position(x, mid)] < n)
            low = mid + 1;
        else
            high = mid;
    }
    uint32_t marked = 0;
    for (uint32_t k = low; k < count && e[position(x, k)] == n; k++) {
        const uint32_t j = position(x, k);
        if (test_bit(x.removed, j)) continue;
        set_bit(x.removed, j);
        marked++;
    }
    return marked;
}

// Moves the exponents not marked together, keeping their order, and
// releases the index of sign s.  An exponent 0 is dropped as well, as the
// compaction after -k always has (no factor line names it, since k >= 2).
void compact_exponents(int s) {
    const exponent_index& x = index_of[s];
    uint32_t* e = terms.exponents[s];
    uint32_t kept = 0;
    for (uint32_t j = 0; j < terms.term_count[s]; j++)
        if (e[j] != 0 && (x.removed == nullptr || !test_bit(x.removed, j))) e[kept++] = e[j];
    terms.term_count[s] = kept;
    release_index(s);
}

} // namespace

// Removes from the unfinished term table every term named with a factor in
// the file at path; nothing at all for a null path.  A factor that does not
// divide its term is fatal; unparsed lines and unverifiable factors warn.
void remove_known_factors(const char* path) {
    if (!path) return;
    for (int s = 0; s < 2; s++)
        release_index(s);
    FILE* file = open_data_file(path, "r", fatal);
    uint32_t removed = 0;
    // Lines (pieces of long lines included) since the last accepted one: a
    // file that never names a factor (a device, a binary file) is not read
    // for ever.
    uint32_t rejected_run = 0;
    bool line_accepted = false;
    while (const char* text = read_data_piece(file)) {
        if (data_piece_continues) {
            if (!line_accepted) count_rejected_line(&rejected_run, path);
            continue;
        }
        factor_line line;
        line_accepted = parse_factor_line(text, &line);
        if (!line_accepted) {
            warn("Ignoring unparsed line: %s", text);
            count_rejected_line(&rejected_run, path);
            continue;
        }
        rejected_run = 0;
        int s = sign_index(line.c);
        if (line.p >= 3 && line.p <= build_verify_limit) {
            if (!factor_divides(line.n, s, line.p)) fatal("Factor does not divide: %s", text);
        } else {
            warn("Cannot check out of range factor: %s", text);
        }
        removed += mark_exponent(s, line.n);
    }
    for (int s = 0; s < 2; s++)
        compact_exponents(s);
    if (ferror(file)) fatal("While reading factors from `%s'", path);
    fclose(file);
    report_line(1, "Removed %u term%s with factors in `%s'.", removed, plural(removed), path);
}

// Finished table: marks eliminated every live term that the factors file
// at path names with a factor lo <= p <= hi that divides it; returns how
// many.  A missing file names none.  Lines that do not parse, name no live
// term or do not verify are passed over: such a term stays in the sieve,
// which removes it again if it has a factor in the range.
uint32_t remove_recorded_factors(const char* path, uint64_t lo, uint64_t hi) {
    FILE* file = path != nullptr ? open_data_file(path, "r", nullptr) : nullptr;
    if (file == nullptr) return 0;
    uint32_t removed = 0;
    while (const char* text = read_data_line(file)) {
        factor_line line;
        uint32_t j = 0;
        if (!parse_factor_line(text, &line) || line.p < lo || line.p > hi || line.p < 3 ||
            line.p > build_verify_limit)
            continue;
        int s = sign_index(line.c);
        if (!is_live_term(s, line.n, &j)) continue;
        if (!factor_divides(line.n, s, line.p)) continue;
        set_bit(terms.eliminated[s], j);
        removed++;
    }
    // Only read: a failing close loses nothing.
    fclose(file);
    return removed;
}
