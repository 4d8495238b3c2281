// Factor handling: verification of a found factor, the factors file, and
// removal of the known factors given in a file before the sieve starts.
#pragma once

#include <cstdint>

// True when p divides n*b^n + sign_value[s], by exact integer arithmetic;
// 3 <= p < 2^63, no modulus context needed.
bool factor_divides(uint32_t n, int s, uint64_t p);
// True when p equals n*b^n + sign_value[s] exactly.
bool term_equals_prime(uint32_t n, int s, uint64_t p);
// Verifies (fatal when p does not divide), counts, appends to the factors
// file and prints the factor unless quiet.
void record_factor(uint32_t n, int s, uint64_t p);
// Appends the line "p | text" (or the -m form) to the factors file at path;
// fatal on any failure.
void append_factor_line(const char* path, uint64_t p, const char* text);
// Holds the factors file open and buffered from its next line on, until
// release_factors_file flushes, syncs and closes it (fatal on failure).
// Only while no sieve can be saved, that is while a new sieve is built.
void hold_factors_file();
void release_factors_file();
// Sieve engine's hit on entry j of sign s.
void record_sieve_hit(uint32_t j, int s, uint64_t p);
// Exact modular arithmetic for a, b < p < 2^63: the product (128-bit where
// the compiler has it, else the portable double-and-add, which is also
// offered by name) and the power a^e mod p for any a and 2 <= p < 2^63.
uint64_t exact_mulmod(uint64_t a, uint64_t b, uint64_t p);
uint64_t exact_mulmod_portable(uint64_t a, uint64_t b, uint64_t p);
uint64_t exact_powmod(uint64_t a, uint32_t e, uint64_t p);
// Removes the terms named in the known-factors file (nothing for null).
void remove_known_factors(const char* path);
// Finished table: removes the live terms the factors file names with a
// verified factor lo <= p <= hi; returns how many (0 for a missing file).
uint32_t remove_recorded_factors(const char* path, uint64_t lo, uint64_t hi);
