// Sieve engine: modular arithmetic modulo one prime (products reduced with
// a floating-point quotient estimate from a reciprocal rounded toward zero),
// the sieve setup (powers table, ladder list, lane records, prefetch
// choice) and the per-prime step that finds every entry a prime divides.
//
// The x86-64 build uses the double form (reciprocal and estimate in IEEE
// double, MXCSR rounding toward zero); the 32-bit build the extended form
// (x87 extended precision, control word precision 64-bit and rounding toward
// zero).  Residues are signed 64-bit values in [0, p).
#pragma once

#include <cstdint>

#include "support/build_config.h"

// ---- Modulus context ---------------------------------------------------------

#if KV_BUILD_64
typedef double mod_float;
#else
typedef long double mod_float;
#endif

// One process-wide context, open from mod_begin (p) to mod_end.
struct modulus_record {
    uint64_t p;
    mod_float r;           // 1/p rounded toward zero, so r <= 1/p
    uint32_t saved_fields; // precision and rounding fields replaced by mod_begin
    int open;
};

extern modulus_record mod_context;

void mod_begin(uint64_t p);
void mod_end();

// a*b mod p.  a a residue; b a residue or a 32-bit multiplier; context open
// for p; a*b/p below 2^50 (double form) or 2^61 (extended form).
int64_t mulmod(int64_t a, int64_t b, uint64_t p);
// a^e mod p, fully reduced for any a below 2^32 (reduced modulo p first).
int64_t powmod(int64_t a, uint64_t e, uint64_t p);
#if KV_BUILD_64
// Two-lane form: both products of each pass side by side, the result kept
// by mask; reciprocal passed explicitly.  Same result as powmod.
int64_t powmod_two_lane(int64_t a, uint64_t e, uint64_t p, double r);
#endif
// Inverse of a modulo p; 2 <= a < 2^32, p not dividing a; needs no context.
int64_t invmod(uint32_t a, uint64_t p);

// ---- Code paths --------------------------------------------------------------

// Advances the lane accumulators of a lane record from row v down and
// returns the first row i < v with a candidate lane, or -1 after row 0.
typedef int32_t (*lane_kernel_fn)(const int64_t* powers, int64_t* record, int32_t v, uint64_t p);
typedef int64_t (*powmod_fn)(int64_t a, uint64_t e, uint64_t p);
// Fills powers[0..] from powers[0] = x (see fill_powers_table).
typedef void (*fill_powers_fn)(int64_t* powers, uint32_t lmin, const uint32_t* ladder,
                               uint32_t llen, uint64_t p);

struct code_path_record {
    const char*
        verbose_fragment;  // "Intel code path, ", "AMD code path, ", "SSE2 code path, " or ""
    uint32_t lanes;        // K
    lane_kernel_fn kernel; // plain
    lane_kernel_fn kernel_prefetch; // one non-temporal prefetch per row
    powmod_fn powmod;               // the path's power form
    fill_powers_fn fill_powers_table;
    void (*sieve_step)(uint64_t p);
    void (*run_sieve)(uint64_t pmin, uint64_t pmax);
};

// Index 1 to build_last_code_path are the build's code paths; index 0 is
// unused.
extern const code_path_record code_paths[build_last_code_path + 1];
// The path of settings.code_path (1 to build_last_code_path).
const code_path_record* chosen_code_path();

// ---- Sieve tables ------------------------------------------------------------

struct sieve_tables_record {
    int64_t* powers;         // gmax + 4 entries: powers[g] = x^(g+1), x = b^gmul
    uint32_t lmin;           // densely filled up to here
    uint32_t llen;           // ladder entries; 0 = no ladder list
    uint32_t* ladder;        // gap index lmin + 1 + v for each value v
    int64_t* lane_record[2]; // K accumulators, then rows of K exponents and K gap indices
    uint32_t rows[2];        // R = entry_count / K
    uint64_t working_set_bytes;
};

extern sieve_tables_record sieve_tables;
// Set while the prefetch timing runs; hits are then ignored.
extern int tuning_trial;
extern const uint64_t timing_values[10];

// Exponents of row r of a lane record with K lanes; the gap indices follow.
inline uint32_t* lane_row(int64_t* record, uint32_t lanes, uint32_t r) {
    return reinterpret_cast<uint32_t*>(record + lanes) + 2u * lanes * r;
}
inline const uint32_t* lane_row(const int64_t* record, uint32_t lanes, uint32_t r) {
    return reinterpret_cast<const uint32_t*>(record + lanes) + 2u * lanes * r;
}

// Time-stamp counter read right after a serialising cpuid.
uint64_t read_time_stamp();
// Steps 1 to 5 of a sieve run: powers table, lmin and ladder, lane records.
void build_sieve_tables(const code_path_record* path);
// Bytes of the lane record of a sign of entries entries on K lanes: K
// accumulators, then entries/K rows of K exponents and K gap indices.
inline uint64_t lane_record_bytes(uint32_t entries, uint32_t lanes) {
    return (uint64_t{entries / lanes} + 1) * 8u * lanes;
}
// What an allocation failure names for each sign's lane record.
extern const char* const lane_record_label[2];
// Settles a prefetch choice of 0 by the working-set rule and timing.
void choose_prefetch(const code_path_record* path);
void release_sieve_tables();
// One complete sieve run over [pmin, pmax] on a code path.
void run_sieve_on_path(const code_path_record* path, uint64_t pmin, uint64_t pmax);
// Runs the chosen code path's run_sieve.
void run_sieve(uint64_t pmin, uint64_t pmax);
// The per-prime step on a code path.
void sieve_step_on_path(const code_path_record* path, uint64_t p);
// Tests every lane of row v of sign s's lane record exactly (A = e, or
// A = e - p) and hands each hit to the found-factor handler; the record
// holds the accumulators of that row, every exponent is below 2p.
void report_row_hits(const int64_t* record, uint32_t lanes, uint32_t rows, uint32_t v, int s,
                     uint64_t p);
#if KV_BUILD_64
// Step and run of the AVX2 code path (Montgomery lane walk, see
// engine/lane_walk_montgomery_x64.cpp).
void sieve_step_avx2(uint64_t p);
void run_sieve_avx2(uint64_t pmin, uint64_t pmax);
#endif
// Scalar table fill: powers[1..3], then four products per pass by x^4 up to
// lmin, then one product per ladder value.  Context open for p.
void fill_powers_table(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
                       uint64_t p);

#include "engine/mulmod_inline.h"
