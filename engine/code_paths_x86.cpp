// Code paths of the 32-bit x86 build: the x87 path (2 lanes) and the SSE2
// path (4 lanes).
//
// Each record names everything its path runs: the lane count, the plain and
// the prefetching row kernel, the power and the table fill of its step, and
// its own step and run functions, which are thin wrappers that bind the
// shared step and run to the record.  This table is the only place where a
// path's functions are chosen.  Both paths use the extended form of the
// arithmetic.  Only files named *_sse2* are compiled for SSE2, so nothing
// here may need it: the x87 path must run on a processor without SSE2.
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

static void sieve_step_x87(uint64_t p) {
    sieve_step_on_path(&code_paths[1], p);
}
static void run_sieve_x87(uint64_t pmin, uint64_t pmax) {
    run_sieve_on_path(&code_paths[1], pmin, pmax);
}
static void sieve_step_sse2(uint64_t p) {
    sieve_step_on_path(&code_paths[2], p);
}
static void run_sieve_sse2(uint64_t pmin, uint64_t pmax) {
    run_sieve_on_path(&code_paths[2], pmin, pmax);
}

// Index 0 is never chosen; it mirrors path 1 so that a stray 0 still finds
// a complete record.
const code_path_record code_paths[build_last_code_path + 1] = {
    {"", 2, lane_kernel_x87, lane_kernel_x87_prefetch, powmod, fill_powers_table, sieve_step_x87,
     run_sieve_x87},
    {"", 2, lane_kernel_x87, lane_kernel_x87_prefetch, powmod, fill_powers_table, sieve_step_x87,
     run_sieve_x87},
    {"SSE2 code path, ", 4, lane_kernel_sse2, lane_kernel_sse2_prefetch, powmod_two_lane_sse2,
     fill_powers_table_sse2, sieve_step_sse2, run_sieve_sse2},
};
