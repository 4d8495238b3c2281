// Reader of ABC sieve files.  The header is matched against three patterns
// in turn: form A gives n, b and c on every line (the MultiSieve form),
// form B one base and one sign in the header and n alone on the lines, form
// C one base in the header and n and c on the lines.  Each may end with
// "//", some non-digits and the prime the terms have been sieved to, which
// becomes pmin unless the command line gave one.  With -b only the terms of
// that base are taken; every other base is skipped, not reported.
#include <cstdio>

#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// Header patterns of forms A, B and C, tried in this order.
const char* const pattern_a = "ABC $%c*$%c^$%c$%c //%*[^0-9]%I64u";
const char* const pattern_b = "ABC $%c*%u^$%c%d //%*[^0-9]%I64u";
const char* const pattern_c = "ABC $%c*%u^$%c%*[+$]%c //%*[^0-9]%I64u";

// The open input file and its name for the line errors.
struct abc_input {
    FILE* file;
    const char* path;
};

// Fatal "Line %d: %s in input file `%s'." at the line read last.
[[noreturn]] void line_error(const abc_input& in, const char* message) {
    report_line_error(message, in.path);
}

// The header's sieved-to prime p: pmin when the command line gave none,
// otherwise the command line wins, with a warning when the two differ.
void apply_sieved_to(uint64_t p, const char* path) {
    if (settings.pmin == 0) {
        settings.pmin = p;
    } else if (settings.pmin != p) {
        warn("--pmin=" U64 " from command line overrides pmin=" U64 " from `%s'", settings.pmin, p,
             path);
    }
}

// c = +1 or -1, the only signs of the two forms.
bool is_unit(int c) {
    return c == 1 || c == -1;
}

// Form A: n, b and c per line.  The first line fixes the base unless -b did,
// and alone is tested for n < 2 and b < 2; with -b, lines of other bases are
// skipped, without it they are an error.
void read_form_a(const abc_input& in) {
    char* line = read_data_line(in.file);
    if (line == nullptr) return;
    uint32_t n = 0, b = 0;
    int c = 0;
    if (scan_pattern(line, "%u %u %d", &n, &b, &c) != 3) line_error(in, "Malformed line");
    if (n < 2) line_error(in, "n too small in n*b^n+c");
    if (b < 2) line_error(in, "b too small in n*b^n+c");
    if (settings.base == 0) terms.base = b;
    if (!is_unit(c)) line_error(in, "|c| != 1 in n*b^n+c");
    if (b == terms.base) add_term(n, c);
    while ((line = read_data_line(in.file)) != nullptr) {
        if (scan_pattern(line, "%u %u %d", &n, &b, &c) != 3) line_error(in, "Malformed line");
        if (b == terms.base) {
            if (!is_unit(c)) line_error(in, "|c| != 1 in n*b^n+c");
            add_term(n, c);
        } else if (settings.base == 0) {
            line_error(in, "mismatched b in n*b^n+c");
        }
    }
}

// Base check shared by forms B and C, at the header line: false when -b
// selects another base, so that no line of the file is read.
bool take_header_base(const abc_input& in, uint32_t b) {
    if (b < 2) line_error(in, "b too small in n*b^n+c");
    if (settings.base != 0 && settings.base != b) return false;
    terms.base = b;
    return true;
}

// Form B: one base and one sign in the header, n per line.
void read_form_b(const abc_input& in, uint32_t b, int c) {
    if (!take_header_base(in, b)) return;
    if (!is_unit(c)) line_error(in, "|c| != 1 in n*b^n+c");
    char* line;
    uint32_t n = 0;
    while ((line = read_data_line(in.file)) != nullptr) {
        if (scan_pattern(line, "%u", &n) != 1) line_error(in, "Malformed line");
        add_term(n, c);
    }
}

// Form C: one base in the header, n and c per line.
void read_form_c(const abc_input& in, uint32_t b) {
    if (!take_header_base(in, b)) return;
    char* line;
    uint32_t n = 0;
    int c = 0;
    while ((line = read_data_line(in.file)) != nullptr) {
        if (scan_pattern(line, "%u %d", &n, &c) != 2) line_error(in, "Malformed line");
        if (!is_unit(c)) line_error(in, "|c| != 1 in n*b^n+c");
        add_term(n, c);
    }
}

} // namespace

// Loads the ABC file at path into the term table; may set settings.pmin from
// its header.  Every error in the file is fatal, at its line.
void read_abc_file(const char* path) {
    if (settings.base != 0) terms.base = settings.base;
    abc_input in{open_data_file(path, "r", fatal), path};
    char* header = read_data_line(in.file);
    if (header == nullptr) line_error(in, "Invalid ABC header");

    char l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    uint32_t b = 0;
    int c = 0;
    uint64_t p = 0;
    int fields = scan_pattern(header, pattern_a, &l1, &l2, &l3, &l4, &p);
    if (fields == 4 || fields == 5) {
        if (fields == 5) apply_sieved_to(p, path);
        if (l1 != 'a' || l2 != 'b' || l3 != 'a' || l4 != 'c') line_error(in, "Wrong ABC format");
        read_form_a(in);
    } else if (fields != 1) {
        line_error(in, "Invalid ABC header");
    } else {
        fields = scan_pattern(header, pattern_b, &l1, &b, &l2, &c, &p);
        if (fields == 4 || fields == 5) {
            if (fields == 5) apply_sieved_to(p, path);
            if (l1 != 'a' || l2 != 'a') line_error(in, "Wrong ABC format");
            read_form_b(in, b, c);
        } else if (fields != 3) {
            line_error(in, "Invalid ABC header");
        } else {
            fields = scan_pattern(header, pattern_c, &l1, &b, &l2, &l3, &p);
            if (fields != 4 && fields != 5) line_error(in, "Invalid ABC header");
            if (fields == 5) apply_sieved_to(p, path);
            if (l1 != 'a' || l2 != 'a' || l3 != 'b') line_error(in, "Wrong ABC format");
            read_form_c(in, b);
        }
    }

    if (std::ferror(in.file)) line_error(in, "Read error");
    // Nothing was written, so a failing close loses nothing.
    std::fclose(in.file);

    uint32_t kept = terms.term_count[0] + terms.term_count[1];
    report_line(1, "Read %u term%s n*%u^n%s from ABC file `%s'.", kept, plural(kept), terms.base,
                sign_set_text(), path);
}
