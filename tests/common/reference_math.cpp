// Reference arithmetic of the tests (see reference_math.h).
#include "reference_math.h"

#include <cstddef>

#include "support/build_config.h"

bool is_prime(uint64_t n) {
    if (n < 2) return false;
    for (uint64_t d = 2; d * d <= n; d++)
        if (n % d == 0) return false;
    return true;
}

std::vector<uint64_t> odd_primes(uint64_t lo, uint64_t hi) {
    std::vector<bool> composite(static_cast<size_t>(hi + 1), false);
    std::vector<uint64_t> primes;
    for (uint64_t n = 2; n <= hi; n++) {
        if (composite[static_cast<size_t>(n)]) continue;
        for (uint64_t m = n * n; m <= hi; m += n)
            composite[static_cast<size_t>(m)] = true;
        if (n >= lo && n > 2) primes.push_back(n);
    }
    return primes;
}

#if KV_BUILD_64
uint64_t reference_mulmod(uint64_t a, uint64_t b, uint64_t p) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % p);
}
#else
// Double-and-add over the bits of b; every partial value stays below p,
// so sums of two stay below 2^64 for p < 2^63.
uint64_t reference_mulmod(uint64_t a, uint64_t b, uint64_t p) {
    a %= p;
    uint64_t result = 0;
    for (int bit = 63; bit >= 0; bit--) {
        result += result;
        if (result >= p) result -= p;
        if ((b >> bit) & 1u) {
            result += a;
            if (result >= p) result -= p;
        }
    }
    return result;
}
#endif

uint64_t reference_powmod(uint64_t a, uint64_t e, uint64_t p) {
    uint64_t result = 1 % p;
    uint64_t x = a % p;
    for (int bit = 63; bit >= 0; bit--) {
        result = reference_mulmod(result, result, p);
        if ((e >> bit) & 1u) result = reference_mulmod(result, x, p);
    }
    return result;
}

uint64_t small_powmod(uint64_t a, uint64_t e, uint64_t p) {
    uint64_t result = 1 % p;
    uint64_t x = a % p;
    for (; e != 0; e >>= 1) {
        if (e & 1u) result = result * x % p;
        x = x * x % p;
    }
    return result;
}

bool divides_term(uint32_t n, uint32_t b, int c, uint64_t p) {
    uint64_t value = (n % p) * small_powmod(b, n, p) % p;
    return (value + (c > 0 ? 1 : p - 1)) % p == 0;
}

bool term_equals(uint32_t n, uint32_t b, int c, uint64_t p) {
    uint64_t value = n;
    for (uint32_t i = 0; i < n; i++) {
        if (value > (uint64_t{1} << 62) / b) return false;
        value *= b;
    }
    return value + static_cast<uint64_t>(static_cast<int64_t>(c)) == p;
}
