// Checkpoint file: one line of keyed values (the prime to resume from, the
// factors found so far, both clocks, and the fraction done for the reader's
// information) that lets an interrupted range go on where it stopped.  The
// line is written through a temporary file renamed over the old one, so an
// interruption or a full disk during a save leaves the previous checkpoint
// in place instead of an empty or cut file that the next start would reject.
#include <cstdio>

#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

// The line is under 150 characters; a longer file is read only this far.
constexpr size_t content_limit = 1024;

} // namespace

const char* (*on_resume)(uint64_t p) = nullptr;

// Records p (the prime about to be sieved; every prime below it is done)
// as the resume point.  Failures warn and leave any earlier checkpoint.
void write_checkpoint(uint64_t p) {
    const char* path = settings.checkpoint_file;
    replacement_file r;
    if (!begin_replacement(&r, path, warn)) return;
    int written = std::fprintf(
        r.file, "pmin=" U64 ",factor_count=%u,cpu_secs=%.3f,frac_done=%f,elapsed_secs=%.3f\n", p,
        factor_count, read_cpu_secs(), fraction_done(p), read_elapsed_secs());
    if (written < 0) {
        abandon_replacement(&r);
        warn("Could not write to checkpoint file `%s'.", path);
        return;
    }
    if (!finish_replacement(&r)) warn("Could not write to checkpoint file `%s'.", path);
}

// The prime to start the range [pmin, pmax] from: the checkpoint's when it
// lies strictly inside the range (factor_count and both clocks are then
// restored, and on_resume, when set, brings the term table up to p and
// gives the end of the resume line), else pmin.  A file that exists but
// does not begin with a pmin value is fatal.
uint64_t read_checkpoint() {
    const char* path = settings.checkpoint_file;
    FILE* file = open_data_file(path, "r", nullptr);
    if (file == nullptr) return settings.pmin;
    char content[content_limit + 1];
    size_t length = std::fread(content, 1, content_limit, file);
    content[length] = '\0';
    close_data_file(file, path);

    uint64_t p = 0;
    uint32_t count = 0;
    double cpu = 0.0;
    double elapsed = 0.0;
    int fields = scan_pattern(
        content, "pmin=%I64u,factor_count=%u,cpu_secs=%lf,frac_done=%*f,elapsed_secs=%lf", &p,
        &count, &cpu, &elapsed);
    if (fields <= 0) fatal("Cannot read checkpoint from `%s'.", path);

    if (settings.pmin < p && p < settings.pmax) {
        const char* note = on_resume != nullptr ? on_resume(p) : "";
        report_line(1, "Resuming from checkpoint pmin=" U64 " in `%s'.%s", p, path, note);
        factor_count = count;
        set_cpu_secs(cpu);
        set_elapsed_secs(elapsed);
        return p;
    }
    return settings.pmin;
}

// Deletes the checkpoint of a completed range; a missing file is no error,
// and what is not a regular file (a device named by -c) is left alone.
void remove_checkpoint() {
    remove_regular_file(settings.checkpoint_file);
}

// Writes the checkpoint at p after a save of the output sieve, but only when
// that save succeeded: a checkpoint ahead of the saved sieve would let a
// resumed run skip the primes between.  A skipped checkpoint is a warning.
void advance_checkpoint(bool sieve_saved, uint64_t p) {
    if (sieve_saved)
        write_checkpoint(p);
    else
        warn("The checkpoint `%s' was not advanced to p=" U64 ": the output sieve was not saved.",
             settings.checkpoint_file, p);
}
