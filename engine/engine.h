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

struct sieve_worker_record;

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
// The per-prime step of a path on a worker (see sieve_step).
typedef void (*sieve_step_fn)(sieve_worker_record* worker, uint64_t p);

// The lane kernel, table fill and power of a lane walk in Montgomery form
// (engine/montgomery.h): the contract of lane_kernel_fn on a powers table
// of 32-bit Montgomery forms, with the record's Montgomery fields set.
typedef int32_t (*montgomery_kernel_fn)(int64_t* accumulators, const uint32_t* rows,
                                        const uint32_t* table, int32_t v, const modulus_record* m);
// table[g] = Montgomery form of x^(g+1) for g <= lmin, then the ladder entries.
typedef void (*montgomery_fill_fn)(uint32_t* table, uint32_t x, uint32_t lmin,
                                   const uint32_t* ladder, uint32_t llen, const modulus_record* m);
// out[k] = base^exponents[k] mod p for k < count.
typedef void (*montgomery_starts_fn)(uint32_t* out, const uint32_t* exponents, uint32_t count,
                                     uint32_t base, const modulus_record* m);

struct montgomery_walk_record {
    montgomery_kernel_fn kernel;          // plain
    montgomery_kernel_fn kernel_prefetch; // one non-temporal prefetch per row
    montgomery_fill_fn fill_powers_table;
    montgomery_starts_fn lane_starts; // the starting powers of the lanes, all at once
};

struct code_path_record {
    int number;                   // its value of settings.code_path (1, 2, ...)
    const char* option_name;      // long option that chooses it, without "--"
    const char* usage_row;        // its row of the usage text, without line break
    const char* verbose_fragment; // start of the -v cache line ("Intel code path, " or "")
    uint32_t lanes;               // K, at most max_lanes
    // The lane walk in reciprocal form (null on a path that walks in
    // Montgomery form).
    lane_kernel_fn kernel;          // plain
    lane_kernel_fn kernel_prefetch; // one non-temporal prefetch per row
    // The power and table fill of the direct walk and of the reciprocal
    // lane walk.
    powmod_fn powmod;
    fill_powers_fn fill_powers_table;
    // The lane walk in Montgomery form, or null.
    const montgomery_walk_record* montgomery;
    sieve_step_fn step;              // sieve_step_reciprocal, or the path's own step
    bool (*available)();             // the running processor and system can run it
    const char* unavailable_message; // the fatal error when it cannot (null when it always can)
    bool (*chosen_by_default)();     // the default on the running processor (one path says yes)
};

// The build's code paths in the order of the usage text.
extern const code_path_record* const code_paths[];
extern const uint32_t code_path_count;

// Availability test of a path that every processor of the build runs.
bool runs_everywhere();
#if !KV_BUILD_64
// The default test of the SSE2 path: the processor has SSE2.  Defined
// outside the files compiled for SSE2, since any processor runs it.
bool with_sse2();
#endif

// The path whose number is `number`, or null.
const code_path_record* find_code_path(int number);
// The path chosen by default on the running processor.
const code_path_record* default_code_path();
// The path of settings.code_path; a stray 0 counts as path 1.
const code_path_record* chosen_code_path();

// Bytes of the lane record of a sign of entries entries on K lanes: its
// rows of K exponents and K gap indices, and the K accumulators that walk
// them, counted as one more row.
inline uint64_t lane_record_bytes(uint32_t entries, uint32_t lanes) {
    return (uint64_t{entries / lanes} + 1) * 8u * lanes;
}
// What an allocation failure names for each sign's lane record.
extern const char* const lane_record_label[2];
// Fatal, with the lane record's allocation failure, when the chosen path's
// lane record of entries entries of sign s exceeds the largest block the
// build allocates (the term table's entry_count_check).
void check_lane_record_fits(int s, uint32_t entries);

// Most sieve threads -t accepts: far beyond the cores of any machine the
// program meets, while each thread costs its own powers table and blocks.
constexpr uint32_t max_sieve_threads = 1024;

// One complete sieve run over [pmin, pmax] on the chosen code path, with
// settings.threads sieve threads (one: the run steps every prime itself):
// tables, prefetch choice, the prime generator with the per-prime step
// between the start and stop reports.  Returns when the range is complete.
void run_sieve(uint64_t pmin, uint64_t pmax);
