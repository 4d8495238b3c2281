// Shared pieces of the benchmark programs: the monotonic clock, the median
// and spread of a set of samples, one JSON object per line for
// bench/report.py, the common command-line switches, the workload
// generator (distinct terms of both signs scattered over an exponent
// range, from a fixed seed) and the loading of such terms into the term
// table, and a primality test by trial division for picking moduli.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Clock and statistics ------------------------------------------------------

// CLOCK_MONOTONIC in nanoseconds.  Integer only, so it may be read while a
// modulus context has changed the floating-point rounding.
uint64_t now_ns();

struct sample_stats {
    double median;
    double min;
    double max;
    uint32_t count;
};

// Median (mean of the middle two for an even count), minimum and maximum.
sample_stats summarise(std::vector<double> samples);

// ---- Options -------------------------------------------------------------------

struct bench_options {
    int smoke;             // --smoke: tiny budget, proves the benchmark runs
    const char* json_path; // --json FILE: JSON lines appended there
    const char* program;   // --program PATH (end-to-end benchmark)
    const char* work_dir;  // --work DIR (end-to-end benchmark)
};

// Parses --smoke, --json FILE, --program PATH, --work DIR; exits with status
// 2 and a usage line for anything else.
bench_options parse_bench_options(int argc, char** argv);
// The same for a benchmark that runs the program: --program and --work are
// required (exit status 2 and a usage line without them).
bench_options parse_program_bench_options(int argc, char** argv);

// ---- JSON lines ----------------------------------------------------------------

// One flat JSON object, built field by field.
struct json_line {
    std::string text;
};

void json_text(json_line* line, const char* key, const char* value);
void json_number(json_line* line, const char* key, double value);
void json_integer(json_line* line, const char* key, uint64_t value);
// median, min, max and samples of a figure, under the given unit.
void json_stats(json_line* line, const sample_stats& stats, const char* unit);
// Appends the object as one line to the --json file (nothing without one).
void emit_json(const bench_options& options, const json_line& line);

// ---- Workloads -----------------------------------------------------------------

struct bench_term {
    uint32_t n;
    int c; // -1 or +1
};

// count distinct terms, signs and exponents uniform over nmin..nmax (the
// range must hold far more than count/2 exponents), ascending by exponent
// then sign; the same seed always gives the same terms.
std::vector<bench_term> scattered_terms(uint32_t count, uint32_t nmin, uint32_t nmax,
                                        uint64_t seed);

// Fresh settings and term table holding these terms of the given base,
// finished (sorted, padded with dummies, gaps built).  The cache sizes must
// be known (find_cache_sizes), since the dummy limit depends on them.
void load_term_table(const std::vector<bench_term>& list, uint32_t base);
// Releases what load_term_table allocated.
void release_term_table();
// Entries (terms plus dummies) of both signs.
uint64_t entry_total();

// ---- Numbers -------------------------------------------------------------------

bool is_prime(uint64_t n);       // trial division; n below 2^40 or so
uint64_t next_prime(uint64_t n); // smallest prime at or above n

// splitmix64 step: a fixed, fast sequence for reproducible data.
uint64_t next_random(uint64_t* state);
