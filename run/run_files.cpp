// The files of one run, checked before anything is read or written: every
// file the run writes (output sieve, factors, checkpoint, work file in
// work-file mode, log) must be a file of its own, since one file in two
// roles loses the content of one of them (the factors appended to the
// output sieve vanish at its next save, a checkpoint named like the output
// sieve deletes it at the end of the range).  Only two pairs are normal:
// the input sieve continued in place (-i and -o) and the factors file read
// back as known factors (-k and -f).  Files are compared by identity (see
// same_file), so a link or another spelling of one name is no way round.
//
// Then the run locks: the output sieve and, in work-file mode, the work
// file are locked for the length of the run, so a second process that
// would write the same sieve or take lines from the same work file stops
// at its start instead of overwriting the first one's results.
#include "run/settings.h"
#include "support/support.h"

namespace {

// One file of the run, by the option that names it.
struct run_file {
    const char* option; // as the messages show it
    const char* path;   // null: not used by this run
    bool written;
    int partner; // index of the one file it may share, -1 for none
};

// A run without -P and without -B takes its ranges from the work file.
bool uses_work_file() {
    return !settings.begin && settings.pmax == 0;
}

} // namespace

// Fatal "%s `%s' and %s `%s' are the same file." for the first two files
// of the run that name one file where one of them is written.  When the log
// is one of the two, nothing is logged, so the other file is left alone.
void check_distinct_files() {
    // An input sieve rewritten by the run, and the factors file also read
    // as known factors, are the two pairs that may name one file.
    const run_file files[] = {
        {"-i --input", settings.begin ? nullptr : settings.input_file, false, 1},
        {"-o --output", settings.output_file, true, 0},
        {"-f --factors", settings.factors_file, true, 5},
        {"-c --checkpoint", settings.checkpoint_file, true, -1},
        {"-w --work", uses_work_file() ? settings.work_file : nullptr, true, -1},
        {"-k --known", settings.known_file, false, 2},
        {"the log file", log_file_name, true, -1},
    };
    const int count = static_cast<int>(sizeof files / sizeof files[0]);
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            const run_file& a = files[i];
            const run_file& b = files[j];
            if (a.path == nullptr || b.path == nullptr || !(a.written || b.written)) continue;
            if (a.partner == j || !same_file(a.path, b.path)) continue;
            if (a.path == log_file_name || b.path == log_file_name) log_file_name = nullptr;
            fatal("%s `%s' and %s `%s' are the same file.", a.option, a.path, b.option, b.path);
        }
    }
}

// Locks the output sieve (when one is named) and, in work-file mode, the
// work file for the rest of the process; fatal when another process holds
// either.
void lock_run_files() {
    if (settings.output_file && take_run_lock(settings.output_file) == run_lock_busy)
        fatal("The output sieve `%s' is in use by another process.", settings.output_file);
    if (uses_work_file() && take_run_lock(settings.work_file) == run_lock_busy)
        fatal("The work file `%s' is in use by another process.", settings.work_file);
}
