// Writer of the output ABC sieve file: the live terms of the finished table
// and the prime they have been sieved to, in the MultiSieve form (-m), the
// two-sign form or the one-sign form, each of which the reader takes back.
// The file is replaced whole: it is written to a temporary file beside it,
// every write checked, flushed, synced and renamed over the old one, so a
// crash, a kill or a full disk during a save leaves the previous sieve in
// place, and an input file named again as output is never cut short.
#include <cstdio>

#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// Line format of the chosen form and the state of the write.
struct abc_output {
    FILE* file;
    int form;    // 0 MultiSieve, 1 both signs, 2 one sign
    bool failed; // a write failed: the rest is not attempted
    uint32_t lines;
};

// Visitor of for_each_live_term: one term line in the chosen form, counted;
// after a failed write nothing more is attempted.
void write_term_line(uint32_t n, int c, void* context) {
    abc_output* out = static_cast<abc_output*>(context);
    if (out->failed) return;
    int written;
    if (out->form == 0)
        written = std::fprintf(out->file, "%u %u %+d\n", n, terms.base, c);
    else if (out->form == 1)
        written = std::fprintf(out->file, "%u %+d\n", n, c);
    else
        written = std::fprintf(out->file, "%u\n", n);
    if (written < 0)
        out->failed = true;
    else
        ++out->lines;
}

// Header of the chosen form; false when the write failed.
bool write_header(abc_output* out, uint64_t p) {
    int written;
    if (out->form == 0) {
        written = std::fprintf(out->file, "ABC $a*$b^$a$c // CW Sieved to: " U64 "\n", p);
    } else if (out->form == 1) {
        written = std::fprintf(out->file, "ABC $a*%u^$a$b // Sieved to " U64 " with kelvadra\n",
                               terms.base, p);
    } else {
        int c = terms.term_count[0] != 0 ? -1 : +1;
        written = std::fprintf(out->file, "ABC $a*%u^$a%+d // Sieved to " U64 " with kelvadra\n",
                               terms.base, c, p);
    }
    return written >= 0;
}

// One save of the output sieve to path; false (warned) when it failed.
bool save_abc_file(int screen_level, uint64_t p, const char* path) {
    replacement_file r;
    if (!begin_replacement(&r, path, warn)) return false;

    abc_output out{r.file, 2, false, 0};
    if (settings.multisieve)
        out.form = 0;
    else if (terms.term_count[0] != 0 && terms.term_count[1] != 0)
        out.form = 1;

    out.failed = !write_header(&out, p);
    if (!out.failed) for_each_live_term(write_term_line, &out);
    if (out.failed) {
        abandon_replacement(&r);
        warn("Could not write to output file `%s'.", path);
        return false;
    }
    if (!finish_replacement(&r)) {
        warn("Could not write to output file `%s'.", path);
        return false;
    }
    report_line(screen_level, "Wrote %u term%s n*%u^n%s to ABC file `%s'.", out.lines,
                plural(out.lines), terms.base, sign_set_text(), path);
    return true;
}

} // namespace

bool output_save_failed = false;

// Writes the live terms sieved to p to path (nothing at all without a path)
// and reports them through report_line(screen_level, ...).  Never fatal: a
// file that cannot be opened or written is a warning, and the previous file
// at path is then left as it was.  Returns false only for such a failure, so
// the caller can keep the checkpoint from running ahead of the saved sieve;
// output_save_failed records the outcome of this latest save.
bool write_abc_file(int screen_level, uint64_t p, const char* path) {
    if (path == nullptr) return true;
    bool saved = save_abc_file(screen_level, p, path);
    output_save_failed = !saved;
    return saved;
}

// Ends the run with status 1 when the latest save of the output sieve
// failed, so a finished run never reports success over a sieve it lost.
void require_saved_output() {
    if (output_save_failed) fatal("The output sieve `%s' was not saved.", settings.output_file);
}
