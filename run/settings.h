// Run control: the settings a command line produces, the run values of the
// driver, and the operations of the command line, the run driver and the
// work file.
#pragma once

#include <cstdint>

#include "support/build_config.h"

// nmax before any -N: the largest exponent, which also says "-N not given".
constexpr uint32_t nmax_not_given = 4294967295u;

// Values of settings.prefetch_choice.
enum { prefetch_never = -1, prefetch_by_timing = 0, prefetch_always = 1 };

// Process-wide settings, filled by parse_options before the run and read by
// the functions they concern (the term reader and writer, the sieve run,
// the reports, events and checkpoint, the found-factor handler).  pmin, pmax, nmin and nmax are
// moved on by the run driver, the ABC reader, the new-sieve builder, the work file and the
// checkpoint; code_path and prefetch_choice are completed by the driver and
// the sieve setup when the options leave them at 0.
struct settings_record {
    uint64_t pmin;           // 0 = unset
    uint64_t pmax;           // 0 = unset: work-file mode
    uint32_t nmin;           // exponent filter; after finish_term_table the
    uint32_t nmax;           //   smallest and largest exponent present
    uint32_t base;           // -b, 0 = not given
    int cullen;              // -C: select n*b^n+1
    int woodall;             // -W: select n*b^n-1
    int begin;               // -B: new sieve
    int multisieve;          // -m
    int report_primes;       // -R
    const char* input_file;  // -i, default "sieve.txt"
    const char* output_file; // -o, null = no output sieve
    const char* factors_file;
    const char* work_file;
    const char* checkpoint_file;
    const char* uid;        // -u, null = none
    const char* known_file; // -k, null = none
    uint64_t save_interval; // seconds: -s minutes * 60, default 3600
    uint32_t dummy_limit;   // -d, 0 = choose automatically
    uint32_t l1_option;     // -l KiB, 0 = detect
    uint32_t l2_option;     // -L KiB, 0 = detect
    int priority_level;     // count of -Z minus count of -z
    int verbose;            // count of -v
    int quiet;              // count of -q; quiet when above 0
    int code_path;          // 0 = decide by processor, else a code path record's number
    int prefetch_choice;    // prefetch_never, prefetch_by_timing or prefetch_always
    uint32_t threads;       // -t: sieve threads, default 1; 0 = one per CPU until settled
    int help;               // -h
    int first_operand;      // index of the first operand after parsing
};

extern settings_record settings;

// Lower end of the current range before any checkpoint resume.
extern uint64_t range_start;
// Terms that received a factor in the current range.
extern uint32_t factor_count;

// Puts every setting back to its default (start of the process, tests).
void reset_settings();

// ---- Command line ----------------------------------------------------------

void parse_options(int argc, char** argv);
void read_command_line_file(int* argc, char*** argv, const char* path);
uint64_t parse_numeric_argument(uint64_t limit);
[[noreturn]] void argument_error(const char* reason);
void print_usage();

// ---- Run driver ------------------------------------------------------------

// Program entry: returns the exit status.
int kelvadra_main(int argc, char** argv);
// "%s-%s.%s" (with uid) or "%s.%s", allocated to the exact length.
char* per_process_file_name(const char* base, const char* extension, const char* uid);
// Fatal unless 2 < pmin < pmax <= build_pmax_limit.
void check_prime_range();
// Work-file loop (returns the exit status when the file has no more work).
int run_work_file();
// Rewrites the work file without its first line (through a temporary file).
void drop_first_work_line(const char* path);

// ---- Start-up and work-file steps (separate for the tests) ------------------

// The two banner lines; with -v a third with the build date and compiler.
void print_banner();
// Log file name from the uid, then the default checkpoint, factors and work
// file names where no option named them.
void name_per_process_files();
// Settles a thread count of 0 to the CPUs of the process's affinity mask.
void choose_thread_count();
// Settles a code path of 0 by the processor; prints its fragment (and the
// thread count when above 1) when verbose.
void choose_code_path();
// Fatal when pmax >= 2^31 (a new sieve's limit in every program).
void check_new_sieve_limit();
// Fatal when two files of the run that it writes, or a written one and a
// read one, are one file (only -i/-o and -k/-f may share a file).
void check_distinct_files();
// Locks the output sieve and, in work-file mode, the work file; fatal when
// another process holds either.
void lock_run_files();
// The checkpoint's on_resume: continues from the sieve saved at p or
// removes the recorded factors of the range; returns the resume-line end.
const char* take_up_interrupted_range(uint64_t p);
// Reads and checks the first work-file range into pmin and pmax; false
// (after "No more work in `%s'.") when the file holds no number.
bool next_work_range(const char* path);
