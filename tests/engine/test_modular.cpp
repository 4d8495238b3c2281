// Modular product, power and inverse of the build's floating form against
// an independent reference: unsigned __int128 in the x86-64 build, a plain
// shift-and-add product in uint64 (no floating point) in the 32-bit build.
// Random operands come from a fixed seed and lean on the edges: tiny primes,
// primes just below 2^31, residues 0, 1, p - 1, p - 2 and multipliers near
// 2^32.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/reference_math.h"
#include "engine/engine.h"

namespace {

// Tiny primes, primes just below 2^31 and random primes in between.
std::vector<uint64_t> test_primes(std::mt19937_64& rng) {
    std::vector<uint64_t> primes = {3, 5, 7, 11, 13, 17, 31, 8191, 65537};
    for (uint64_t n = 2147483647u; primes.size() < 14; n -= 2)
        if (is_prime(n)) primes.push_back(n);
    while (primes.size() < 40) {
        int bits = 3 + static_cast<int>(rng() % 29);
        uint64_t n = (rng() >> (64 - bits)) | 1u | (1ull << (bits - 1));
        if (n < 2147483648u && is_prime(n)) primes.push_back(n);
    }
    return primes;
}

// A residue of p, edge values half of the time.
uint64_t edge_residue(std::mt19937_64& rng, uint64_t p) {
    switch (rng() % 8) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return p - 1;
    case 3:
        return p - 2;
    default:
        return rng() % p;
    }
}

// A 32-bit multiplier, often above p and near 2^32.
uint64_t edge_multiplier(std::mt19937_64& rng, uint64_t p) {
    switch (rng() % 6) {
    case 0:
        return 0xFFFFFFFFu;
    case 1:
        return 0xFFFFFFFFu - rng() % 16;
    case 2:
        return p + 1;
    case 3:
        return 3 * p < 0x100000000ull ? 3 * p : p;
    default:
        return rng() & 0xFFFFFFFFu;
    }
}

int64_t mulmod_in_context(uint64_t a, uint64_t b, uint64_t p) {
    mod_begin(p);
    int64_t result = mulmod(static_cast<int64_t>(a), static_cast<int64_t>(b), p);
    mod_end();
    return result;
}

} // namespace

TEST(Mulmod, EdgeCases) {
    struct product_case {
        uint64_t a, b, p;
        int64_t expected;
    };
    const product_case cases[] = {
        {3, 5, 7, 1},
        {0, 6, 7, 0},
        {6, 0, 7, 0},
        {6, 6, 7, 1},                            // (-1)(-1)
        {6, 1, 7, 6},                            // -1, not -1 or p
        {2, 1073741823, 2147483647, 2147483646}, // product p - 1
        {2147483646, 2147483646, 2147483647, 1},
        {5, 3 * 2147483647ull, 2147483647, 0}, // multiplier a multiple of p
        {4, 13 * 300000000ull, 13, 0},
        {2, 4294967295u, 3, 0},
        {6, 4294967295u, 7, 4},
        {2147483645, 4294967295u, 2147483647, 2147483645},
        {1234567, 4294967294u, 2147483629, 44444412},
    };
    for (const product_case& c : cases)
        EXPECT_EQ(mulmod_in_context(c.a, c.b, c.p), c.expected)
            << c.a << " * " << c.b << " mod " << c.p;
}

TEST(Mulmod, RandomResiduesAndMultipliersMatchReference) {
    std::mt19937_64 rng(20240611);
    for (uint64_t p : test_primes(rng)) {
        mod_begin(p);
        for (int i = 0; i < 4000; i++) {
            uint64_t a = edge_residue(rng, p);
            uint64_t b = (i & 1) ? edge_multiplier(rng, p) : edge_residue(rng, p);
            int64_t got = mulmod(static_cast<int64_t>(a), static_cast<int64_t>(b), p);
            ASSERT_EQ(static_cast<uint64_t>(got), reference_mulmod(a, b, p))
                << a << " * " << b << " mod " << p;
        }
        mod_end();
    }
}

TEST(Mulmod, ProductsCongruentToMinusOneGivePMinusOne) {
    std::mt19937_64 rng(77);
    for (uint64_t p : test_primes(rng)) {
        mod_begin(p);
        for (uint64_t a = 1; a < p && a < 300; a++) {
            int64_t inverse = a == 1 ? 1 : invmod(static_cast<uint32_t>(a), p);
            int64_t minus_inverse = static_cast<int64_t>(p) - inverse;
            ASSERT_EQ(mulmod(static_cast<int64_t>(a), minus_inverse, p),
                      static_cast<int64_t>(p - 1))
                << a << " mod " << p;
            ASSERT_EQ(mulmod(static_cast<int64_t>(a), inverse, p), 1) << a << " mod " << p;
        }
        mod_end();
    }
}

// The timing trials feed residues below 2^51 modulo values just below 2^51.
TEST(Mulmod, TimingModuliNearTwoToThe51RunAndStayCongruent) {
    const uint64_t moduli[] = {2250000000000023ull, 2250000000000163ull, 2250000000000209ull};
    std::mt19937_64 rng(51);
    for (uint64_t p : moduli) {
        mod_begin(p);
        for (int i = 0; i < 2000; i++) {
            uint64_t a = (i == 0) ? p - 1 : rng() % p;
            uint64_t b = (i == 0) ? p - 1 : rng() % p;
            uint64_t got =
                static_cast<uint64_t>(mulmod(static_cast<int64_t>(a), static_cast<int64_t>(b), p));
            ASSERT_LT(got, 2 * p);
            ASSERT_EQ(got % p, reference_mulmod(a, b, p));
        }
        int64_t power = powmod(3, 0xFFFFFFFFu, p);
        EXPECT_GE(power, 0);
        mod_end();
    }
}

TEST(Powmod, ZeroExponentGivesOne) {
    const uint64_t bases[] = {0, 1, 2, 6, 7, 4294967295u};
    for (uint64_t p : {3ull, 7ull, 2147483647ull}) {
        mod_begin(p);
        for (uint64_t a : bases) {
            EXPECT_EQ(powmod(static_cast<int64_t>(a), 0, p), 1) << a << " mod " << p;
#if KV_BUILD_64
            EXPECT_EQ(powmod_two_lane(static_cast<int64_t>(a), 0, p, mod_context.r), 1)
                << a << " mod " << p;
#endif
        }
        mod_end();
    }
}

// The sieve passes its base (up to 2^32 - 1) unreduced, also with tiny primes.
TEST(Powmod, LargeBaseWithTinyPrimeIsFullyReduced) {
    struct power_case {
        uint64_t a, e, p;
        int64_t expected;
    };
    const power_case cases[] = {
        {4294967295u, 2, 3, 0},
        {4294967295u, 5, 7, 5},
        {4294967291u, 3, 5, 1},
        {4294967295u, 65537, 11, 9},
        {3, 0xFFFFFFFFFFFFFFFFull, 2147483647, 14348907},
        {2, 2147483646, 2147483647, 1},
        {7, 12345678901ull, 1000003, 754982},
    };
    for (const power_case& c : cases) {
        mod_begin(c.p);
        EXPECT_EQ(powmod(static_cast<int64_t>(c.a), c.e, c.p), c.expected)
            << c.a << "^" << c.e << " mod " << c.p;
#if KV_BUILD_64
        EXPECT_EQ(powmod_two_lane(static_cast<int64_t>(c.a), c.e, c.p, mod_context.r), c.expected)
            << c.a << "^" << c.e << " mod " << c.p << " (two lanes)";
#endif
        mod_end();
    }
}

TEST(Powmod, RandomPowersMatchReference) {
    std::mt19937_64 rng(424242);
    for (uint64_t p : test_primes(rng)) {
        mod_begin(p);
        for (int i = 0; i < 300; i++) {
            uint64_t a;
            switch (i % 4) {
            case 0:
                a = edge_residue(rng, p);
                break;
            case 1:
                a = 0xFFFFFFFFu - rng() % 4;
                break;
            default:
                a = rng() & 0xFFFFFFFFu;
                break;
            }
            uint64_t e;
            switch (i % 5) {
            case 0:
                e = rng() % 4;
                break;
            case 1:
                e = rng() & 0xFFFFFFFFu;
                break;
            case 2:
                e = 0xFFFFFFFFFFFFFFFFull;
                break;
            default:
                e = rng();
                break;
            }
            uint64_t expected = reference_powmod(a, e, p);
            ASSERT_EQ(static_cast<uint64_t>(powmod(static_cast<int64_t>(a), e, p)), expected)
                << a << "^" << e << " mod " << p;
#if KV_BUILD_64
            ASSERT_EQ(static_cast<uint64_t>(
                          powmod_two_lane(static_cast<int64_t>(a), e, p, mod_context.r)),
                      expected)
                << a << "^" << e << " mod " << p << " (two lanes)";
#endif
        }
        mod_end();
    }
}

TEST(Invmod, KnownValues) {
    struct inverse_case {
        uint32_t a;
        uint64_t p;
        int64_t expected;
    };
    const inverse_case cases[] = {
        {3, 7, 5}, // 7 mod 3 = 1: the early return
        {3, 11, 4},
        {5, 13, 8},
        {2, 2147483647, 1073741824},
        {10, 7, 5},                   // a above p
        {4294967295u, 2147483647, 1}, // 2^32 - 1 = 2p + 1
    };
    for (const inverse_case& c : cases)
        EXPECT_EQ(invmod(c.a, c.p), c.expected) << c.a << " mod " << c.p;
}

TEST(Invmod, EveryResidueOfSmallPrimes) {
    for (uint64_t p : {3ull, 5ull, 7ull, 11ull, 13ull, 101ull, 1009ull, 65537ull}) {
        for (uint32_t a = 2; a < p; a++) {
            int64_t inverse = invmod(a, p);
            ASSERT_GE(inverse, 1);
            ASSERT_LT(static_cast<uint64_t>(inverse), p);
            ASSERT_EQ(reference_mulmod(a, static_cast<uint64_t>(inverse), p), 1u)
                << a << " mod " << p;
        }
    }
}

// Bases up to 2^32 - 1 (also above p) and large primes, where quotients of
// 10 and more take the division.
TEST(Invmod, RandomBasesAndPrimes) {
    std::mt19937_64 rng(99);
    for (uint64_t p : test_primes(rng)) {
        for (int i = 0; i < 500; i++) {
            uint32_t a =
                (i % 3 == 0) ? static_cast<uint32_t>(2 + rng() % 20) : static_cast<uint32_t>(rng());
            if (a < 2 || a % p == 0) continue;
            int64_t inverse = invmod(a, p);
            ASSERT_GE(inverse, 1);
            ASSERT_LT(static_cast<uint64_t>(inverse), p);
            ASSERT_EQ(reference_mulmod(a, static_cast<uint64_t>(inverse), p), 1u)
                << a << " mod " << p;
        }
    }
}
