// Sieve engine: the modular arithmetic (engine/modular.h), the code paths
// of the build and the sieve run over one prime range.
//
// A code path record owns everything about one way of running the lane
// walk: the option that chooses it, its usage row and verbose fragment, its
// lane count, kernels, power and table fill, and its tests on the running
// processor.  The command line, the usage text, the start-up and the
// choice of the path read these records; adding a path means adding one
// record file and one entry in the build's table (code_paths_x64.cpp or
// code_paths_x86.cpp).  What the sieve run builds from a path (the shared
// tables and a worker per run) is in engine/engine_internal.h.
#pragma once

#include <cstdint>

#include "engine/modular.h"
#include "support/build_config.h"

// Advances the lane accumulators from row v down through the rows of a
// lane record and returns the first row i < v with a candidate lane, or -1
// after row 0 (see engine/kernels/kernels.h for the contract).
typedef int32_t (*lane_kernel_fn)(int64_t* accumulators, const uint32_t* rows,
                                  const int64_t* powers, int32_t v, const modulus_record* m);
// a^e mod p, as powmod_reciprocal.
typedef int64_t (*powmod_fn)(int64_t a, uint64_t e, const modulus_record* m);
// Fills powers[1..] from powers[0] = x (see fill_powers_table).
typedef void (*fill_powers_fn)(int64_t* powers, uint32_t lmin, const uint32_t* ladder,
                               uint32_t llen, const modulus_record* m);

struct code_path_record {
    int number;                     // its value of settings.code_path (1, 2, ...)
    const char* option_name;        // long option that chooses it, without "--"
    const char* usage_row;          // its row of the usage text, without line break
    const char* verbose_fragment;   // start of the -v cache line ("Intel code path, " or "")
    uint32_t lanes;                 // K, at most max_lanes
    lane_kernel_fn kernel;          // plain
    lane_kernel_fn kernel_prefetch; // one non-temporal prefetch per row
    powmod_fn powmod;               // the path's power form
    fill_powers_fn fill_powers_table;
    bool (*available)();         // the running processor can run it
    bool (*chosen_by_default)(); // the default on the running processor (one path says yes)
};

// The build's code paths in the order of the usage text.
extern const code_path_record* const code_paths[];
extern const uint32_t code_path_count;

// Availability test of a path that every processor of the build runs.
bool runs_everywhere();

// The path whose number is `number`, or null.
const code_path_record* find_code_path(int number);
// The path chosen by default on the running processor.
const code_path_record* default_code_path();
// The path of settings.code_path; a stray 0 counts as path 1.
const code_path_record* chosen_code_path();

// Most sieve threads -t accepts: far beyond the cores of any machine the
// program meets, while each thread costs its own powers table and blocks.
constexpr uint32_t max_sieve_threads = 1024;

// One complete sieve run over [pmin, pmax] on the chosen code path, with
// settings.threads sieve threads (one: the run steps every prime itself):
// tables, prefetch choice, the prime generator with the per-prime step
// between the start and stop reports.  Returns when the range is complete.
void run_sieve(uint64_t pmin, uint64_t pmax);
