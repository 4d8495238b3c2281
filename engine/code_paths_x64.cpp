// Code paths of the x86-64 build: 4 terms in parallel ("Intel"), 6 terms
// in parallel ("AMD") and 32 terms in parallel (AVX2).
//
// Each record names everything its path runs: the lane count, the plain and
// the prefetching row kernel, the power and the table fill of its step, and
// its own step and run functions, which are thin wrappers that bind the
// shared step and run to the record.  This table is the only place where a
// path's functions are chosen.  Both paths use the double form of the
// arithmetic; their powers use the two-lane form with the reciprocal of the
// open modulus context.  The AVX2 path brings its own step and run (a
// Montgomery lane walk with its own table and kernels, see
// engine/lane_walk_montgomery_x64.cpp); the shared step serves it only for
// the direct walk, which uses the record's power and fill, never its
// (absent) double-form kernels.
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

// Two-lane power with the reciprocal of the open context.
static int64_t powmod_double(int64_t a, uint64_t e, uint64_t p) {
    return powmod_two_lane(a, e, p, mod_context.r);
}

static void sieve_step_intel(uint64_t p) {
    sieve_step_on_path(&code_paths[1], p);
}
static void run_sieve_intel(uint64_t pmin, uint64_t pmax) {
    run_sieve_on_path(&code_paths[1], pmin, pmax);
}
static void sieve_step_amd(uint64_t p) {
    sieve_step_on_path(&code_paths[2], p);
}
static void run_sieve_amd(uint64_t pmin, uint64_t pmax) {
    run_sieve_on_path(&code_paths[2], pmin, pmax);
}

// Index 0 is never chosen; it mirrors path 1 so that a stray 0 still finds
// a complete record.
const code_path_record code_paths[build_last_code_path + 1] = {
    {"Intel code path, ", 4, lane_kernel_intel, lane_kernel_intel_prefetch, powmod_double,
     fill_powers_table_x64, sieve_step_intel, run_sieve_intel},
    {"Intel code path, ", 4, lane_kernel_intel, lane_kernel_intel_prefetch, powmod_double,
     fill_powers_table_x64, sieve_step_intel, run_sieve_intel},
    {"AMD code path, ", 6, lane_kernel_amd, lane_kernel_amd_prefetch, powmod_double,
     fill_powers_table_x64, sieve_step_amd, run_sieve_amd},
    {"AVX2 code path, ", avx2_lanes, nullptr, nullptr, powmod_double, fill_powers_table_x64,
     sieve_step_avx2, run_sieve_avx2},
};
