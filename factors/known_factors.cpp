// Known factors: before the sieve starts, the terms named in a file of
// earlier factors (option -k) are removed from the unfinished term table.
// Each line is a factor line in either of the forms the factors file is
// written in, the MultiSieve form tried first.  A factor small enough for
// the build's modular arithmetic is verified first, so that a wrong line
// cannot silently thin the sieve; a larger one is used unverified with a
// warning.  Removed exponents are marked 0 and the table is compacted once
// at the end, keeping the arrival order.
#include <cstdio>

#include "engine/modular.h"
#include "factors/factors.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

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

// Marks every exponent n of sign s with 0; returns how many there were.
uint32_t mark_exponent(int s, uint32_t n) {
    uint32_t marked = 0;
    for (uint32_t j = 0; j < terms.term_count[s]; j++) {
        if (terms.exponents[s][j] == n) {
            terms.exponents[s][j] = 0;
            marked++;
        }
    }
    return marked;
}

// Moves the unmarked exponents of sign s together, keeping their order.
void compact_exponents(int s) {
    uint32_t kept = 0;
    for (uint32_t j = 0; j < terms.term_count[s]; j++)
        if (terms.exponents[s][j] != 0) terms.exponents[s][kept++] = terms.exponents[s][j];
    terms.term_count[s] = kept;
}

} // namespace

// Removes from the unfinished term table every term named with a factor in
// the file at path; nothing at all for a null path.  A factor that does not
// divide its term is fatal; unparsed lines and unverifiable factors warn.
void remove_known_factors(const char* path) {
    if (!path) return;
    FILE* file = open_data_file(path, "r", fatal);
    uint32_t removed = 0;
    while (const char* text = read_data_line(file)) {
        factor_line line;
        if (!parse_factor_line(text, &line)) {
            warn("Ignoring unparsed line: %s", text);
            continue;
        }
        int s = sign_index(line.c);
        if (line.p >= 3 && line.p <= build_verify_limit) {
            rounding_scope_record scope = {0, 0};
            open_rounding_scope(&scope);
            bool divides = factor_divides(line.n, s, line.p);
            close_rounding_scope(&scope);
            if (!divides) fatal("Factor does not divide: %s", text);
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
