// Reference arithmetic of the tests, independent of the engine's floating
// forms: primality by trial division, the odd primes of a range, the
// modular product and power, and whether a prime divides n*b^n+c or equals
// it.
#pragma once

#include <cstdint>
#include <vector>

// n is prime, by trial division.
bool is_prime(uint64_t n);

// n is prime, by a Miller-Rabin test that is exact below 2^64.
bool is_prime_64(uint64_t n);

// The first count odd primes from n (its low bit set) upward (direction > 0)
// or downward (direction < 0), n included; by is_prime_64.
std::vector<uint64_t> primes_from(uint64_t n, uint32_t count, int direction);

// The odd primes lo <= p <= hi, by a sieve of Eratosthenes up to hi.
std::vector<uint64_t> odd_primes(uint64_t lo, uint64_t hi);

// a*b mod p for p < 2^63: unsigned __int128 in the x86-64 build, a plain
// shift-and-add in uint64 (no floating point) in the 32-bit build.
uint64_t reference_mulmod(uint64_t a, uint64_t b, uint64_t p);

// a^e mod p for p < 2^63, by reference_mulmod.
uint64_t reference_powmod(uint64_t a, uint64_t e, uint64_t p);

// a^e mod p for p < 2^32, where every product of residues fits in 64 bits.
uint64_t small_powmod(uint64_t a, uint64_t e, uint64_t p);

// p | n*b^n + c, for c = -1 or +1 and p < 2^32.
bool divides_term(uint32_t n, uint32_t b, int c, uint64_t p);

// n*b^n + c == p exactly (such a term is reported as prime and kept).
bool term_equals(uint32_t n, uint32_t b, int c, uint64_t p);
