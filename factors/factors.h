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
// Sieve engine's hit on entry j of sign s.
void record_sieve_hit(uint32_t j, int s, uint64_t p);
// Removes the terms named in the known-factors file (nothing for null).
void remove_known_factors(const char* path);
// Finished table: removes the live terms the factors file names with a
// verified factor lo <= p <= hi; returns how many (0 for a missing file).
uint32_t remove_recorded_factors(const char* path, uint64_t lo, uint64_t hi);
