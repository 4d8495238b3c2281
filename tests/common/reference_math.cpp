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
// Sums of a*2^i over the set bits of b, from the lowest bit up: a method of
// its own beside the program's left-to-right double-and-add, so one fault
// cannot sit in both.  Every value stays below p, so sums of two stay below
// 2^64 for p < 2^63.
uint64_t reference_mulmod(uint64_t a, uint64_t b, uint64_t p) {
    a %= p;
    uint64_t result = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1u) {
            result += a;
            if (result >= p) result -= p;
        }
        a += a;
        if (a >= p) a -= p;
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

// Miller-Rabin with the first twelve prime bases, which decides every n
// below 3.3*10^24; products by reference_mulmod.
bool is_prime_64(uint64_t n) {
    const uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (n < 2) return false;
    for (uint64_t q : bases)
        if (n % q == 0) return n == q;
    uint64_t d = n - 1;
    int twos = 0;
    for (; (d & 1) == 0; d >>= 1)
        twos++;
    for (uint64_t q : bases) {
        uint64_t x = reference_powmod(q, d, n);
        if (x == 1 || x == n - 1) continue;
        bool witness = true;
        for (int i = 1; i < twos && witness; i++) {
            x = reference_mulmod(x, x, n);
            if (x == n - 1) witness = false;
        }
        if (witness) return false;
    }
    return true;
}

std::vector<uint64_t> primes_from(uint64_t n, uint32_t count, int direction) {
    std::vector<uint64_t> primes;
    for (n |= 1; primes.size() < count; n += direction > 0 ? 2 : uint64_t(0) - 2)
        if (is_prime_64(n)) primes.push_back(n);
    return primes;
}
