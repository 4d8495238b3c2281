// The sieve saved with a checkpoint, taken up when a range resumes: the
// term table has been read from the input sieve, which still holds the
// terms the interrupted run removed, while the output sieve saved at the
// checkpoint's prime lacks exactly those.  When the output sieve is such a
// save (the header of the form this run writes, with its base and sign,
// sieved to exactly that prime, every term a live term of the table), the
// table keeps only its terms, so the run goes on as if it had never been
// stopped.  The table stays the one built from the input (same entries,
// dummies and gaps as an uninterrupted run); only eliminated bits change.
// The file is read whole before anything changes: a file that does not
// match leaves the table as it was.
#include <cstdio>
#include <cstdlib>

#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// The form write_abc_file uses for this table: 0 MultiSieve, 1 both
// signs, 2 one sign.
int written_form() {
    if (settings.multisieve) return 0;
    return terms.term_count[0] != 0 && terms.term_count[1] != 0 ? 1 : 2;
}

// True when header is the writer's header of form for this table at p.
bool header_matches(const char* header, int form, uint64_t p) {
    uint64_t sieved_to = 0;
    uint32_t b = 0;
    int c = 0;
    if (form == 0)
        return scan_pattern(header, "ABC $a*$b^$a$c // CW Sieved to: %I64u", &sieved_to) == 1 &&
               sieved_to == p;
    if (form == 1)
        return scan_pattern(header, "ABC $a*%u^$a$b // Sieved to %I64u", &b, &sieved_to) == 2 &&
               b == terms.base && sieved_to == p;
    int own_sign = terms.term_count[0] != 0 ? -1 : +1;
    return scan_pattern(header, "ABC $a*%u^$a%d // Sieved to %I64u", &b, &c, &sieved_to) == 3 &&
           b == terms.base && c == own_sign && sieved_to == p;
}

// The term of one line in form into *n and *s; false for a line the
// writer would not have written.
bool parse_term_line(const char* line, int form, uint32_t* n, int* s) {
    uint32_t b = 0;
    int c = 0;
    if (form == 0) {
        if (scan_pattern(line, "%u %u %d", n, &b, &c) != 3 || b != terms.base) return false;
    } else if (form == 1) {
        if (scan_pattern(line, "%u %d", n, &c) != 2) return false;
    } else {
        if (scan_pattern(line, "%u", n) != 1) return false;
        c = terms.term_count[0] != 0 ? -1 : +1;
    }
    if (c != 1 && c != -1) return false;
    *s = sign_index(c);
    return true;
}

// Marks in kept every term of the open file after its header; false when a
// line is malformed or names no live term of the table.
bool mark_saved_terms(FILE* file, int form, uint32_t* kept[2]) {
    while (const char* line = read_data_line(file)) {
        uint32_t n = 0, j = 0;
        int s = 0;
        if (!parse_term_line(line, form, &n, &s) || !is_live_term(s, n, &j)) return false;
        set_bit(kept[s], j);
    }
    return std::ferror(file) == 0;
}

} // namespace

// Finished table: when path holds the sieve this run's writer saved at p,
// every live term not in it is marked eliminated and true returned;
// otherwise (no such file, another form, base, sign or prime, a line that
// does not fit) nothing changes and false is returned.
bool keep_saved_terms(const char* path, uint64_t p) {
    FILE* file = open_data_file(path, "r", nullptr);
    if (file == nullptr) return false;
    int form = written_form();
    const char* header = read_data_line(file);
    bool matches = header != nullptr && header_matches(header, form, p);
    uint32_t* kept[2] = {nullptr, nullptr};
    if (matches) {
        for (int s = 0; s < 2; s++)
            kept[s] = alloc_bitmap(terms.entry_count[s], "the saved sieve");
        matches = mark_saved_terms(file, form, kept);
    }
    // Only read: a failing close loses nothing.
    std::fclose(file);
    if (matches) {
        for (int s = 0; s < 2; s++)
            for (uint32_t j = 0; j < terms.entry_count[s]; j++)
                if (!test_bit(kept[s], j)) set_bit(terms.eliminated[s], j);
    }
    for (int s = 0; s < 2; s++)
        std::free(kept[s]);
    return matches;
}
