// Factor handling: verification of a found factor, the factors file, and
// removal of the known factors given in a file before the sieve starts.
#pragma once

#include <cstdint>

// True when p divides n*b^n + sign_value[s]; needs the modulus context open for p.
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
// Removes the terms named in the known-factors file (nothing for null).
void remove_known_factors(const char* path);
