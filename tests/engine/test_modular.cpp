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
#include "common/engine_fixture.h"
#include "engine/kernels/kernels.h"

namespace {

// A 32-bit multiplier, often above p and near 2^32.
uint64_t edge_multiplier(std::mt19937_64& rng, uint64_t p) {
    // Cases 0 to 3 each come up about once in six draws, and the remaining third are plain 32-bit
    // draws. The value p + 1 is congruent to 1, so the product must give the other operand back
    // reduced, though the multiplier itself lies above p.
    switch (rng() % 6) {
    case 0:
        return 0xFFFFFFFFu;
    case 1:
        return 0xFFFFFFFFu - rng() % 16;
    case 2:
        return p + 1;
    case 3:
        // A multiple of p forces a product of 0, which must come back as 0 and not as p. For p = 7
        // the multiplier is 21; for p = 2147483647, 3p would pass 32 bits, so p itself is taken.
        return 3 * p < 0x100000000ull ? 3 * p : p;
    default:
        return rng() & 0xFFFFFFFFu;
    }
}

// The reciprocal is computed inside the same rounding scope as the product that uses it. The
// result is held in a local so that the scope is closed before the return.
int64_t mulmod_in_context(uint64_t a, uint64_t b, uint64_t p) {
    begin_rounding();
    const modulus_record m = reciprocal_modulus(p);
    int64_t result = mulmod_reciprocal(static_cast<int64_t>(a), static_cast<int64_t>(b), &m);
    end_rounding();
    return result;
}

} // namespace

TEST(Mulmod, EdgeCases) {
    struct product_case {
        uint64_t a, b, p;
        int64_t expected;
    };
    // Expected values are the exact residues in 0 to p - 1, not just congruent ones. In the last
    // row 4294967294 = 2 * 2147483629 + 36, so the answer is 1234567 * 36 = 44444412, already
    // below p. In the row before it the multiplier is 2p + 1, so the first operand comes back
    // unchanged.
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
    for (uint64_t p : reference_primes(rng)) {
        begin_rounding();
        // One record serves all 4000 products of a prime, so the scope stays open around the whole
        // loop.
        const modulus_record m = reciprocal_modulus(p);
        for (int i = 0; i < 4000; i++) {
            uint64_t a = edge_residue(rng, p);
            // Odd rounds take a multiplier that may exceed p, even rounds a residue, so both kinds
            // of second operand meet the same record.
            uint64_t b = (i & 1) ? edge_multiplier(rng, p) : edge_residue(rng, p);
            int64_t got = mulmod_reciprocal(static_cast<int64_t>(a), static_cast<int64_t>(b), &m);
            // The cast turns a negative result into a huge unsigned value, so a residue left at -1
            // fails here just as one left at p does.
            ASSERT_EQ(static_cast<uint64_t>(got), reference_mulmod(a, b, p))
                << a << " * " << b << " mod " << p;
        }
        end_rounding();
    }
}

// Multiplying a by its inverse, or by p minus that inverse, lands one above or one below a
// multiple of p, where a quotient wrong by one is easiest to get. With a = 3 and p = 7 the inverse
// is 5: 3 * 5 = 15 gives 1, and 3 * 2 = 6 gives p - 1.
TEST(Mulmod, ProductsCongruentToMinusOneGivePMinusOne) {
    std::mt19937_64 rng(77);
    for (uint64_t p : reference_primes(rng)) {
        begin_rounding();
        const modulus_record m = reciprocal_modulus(p);
        for (uint64_t a = 1; a < p && a < 300; a++) {
            // 1 is its own inverse and is answered here; invmod is called only with bases of 2 or
            // more throughout these tests.
            int64_t inverse = a == 1 ? 1 : invmod(static_cast<uint32_t>(a), p);
            int64_t minus_inverse = static_cast<int64_t>(p) - inverse;
            ASSERT_EQ(mulmod_reciprocal(static_cast<int64_t>(a), minus_inverse, &m),
                      static_cast<int64_t>(p - 1))
                << a << " mod " << p;
            ASSERT_EQ(mulmod_reciprocal(static_cast<int64_t>(a), inverse, &m), 1)
                << a << " mod " << p;
        }
        end_rounding();
    }
}

// The timing trials feed residues below 2^51 modulo values just below 2^51.
TEST(Mulmod, TimingModuliNearTwoToThe51RunAndStayCongruent) {
    const uint64_t moduli[] = {2250000000000023ull, 2250000000000163ull, 2250000000000209ull};
    std::mt19937_64 rng(51);
    for (uint64_t p : moduli) {
        begin_rounding();
        const modulus_record m = reciprocal_modulus(p);
        for (int i = 0; i < 2000; i++) {
            // The first round squares p - 1, the largest product two residues can make; it needs
            // about 102 bits.
            uint64_t a = (i == 0) ? p - 1 : rng() % p;
            uint64_t b = (i == 0) ? p - 1 : rng() % p;
            uint64_t got = static_cast<uint64_t>(
                mulmod_reciprocal(static_cast<int64_t>(a), static_cast<int64_t>(b), &m));
            // At this size the result may be anywhere in 0 to 2p - 1, a looser promise than the
            // exact residue asked for in the other product tests. The next check therefore reduces
            // it before comparing. A negative result becomes huge in the cast and fails here.
            ASSERT_LT(got, 2 * p);
            ASSERT_EQ(got % p, reference_mulmod(a, b, p));
        }
        // Only the sign of the power is checked, since its products need not be fully reduced at
        // these moduli.
        int64_t power = powmod_reciprocal(3, 0xFFFFFFFFu, &m);
        EXPECT_GE(power, 0);
        end_rounding();
    }
}

TEST(Powmod, ZeroExponentGivesOne) {
    // The answer is 1 even where the base is 0 or a multiple of p, such as 7 modulo 7 or
    // 4294967295 modulo 3.
    const uint64_t bases[] = {0, 1, 2, 6, 7, 4294967295u};
    for (uint64_t p : {3ull, 7ull, 2147483647ull}) {
        begin_rounding();
        const modulus_record m = reciprocal_modulus(p);
        for (uint64_t a : bases) {
            EXPECT_EQ(powmod_reciprocal(static_cast<int64_t>(a), 0, &m), 1) << a << " mod " << p;
#if KV_BUILD_64
            EXPECT_EQ(powmod_two_lane(static_cast<int64_t>(a), 0, &m), 1) << a << " mod " << p;
#endif
        }
        end_rounding();
    }
}

// The sieve passes its base (up to 2^32 - 1) unreduced, also with tiny primes.
TEST(Powmod, LargeBaseWithTinyPrimeIsFullyReduced) {
    struct power_case {
        uint64_t a, e, p;
        int64_t expected;
    };
    // The rows can be checked by hand. 4294967295 is 3 modulo 7, and 3^5 = 243 leaves 5. For 3 to
    // the 2^64 - 1 modulo 2^31 - 1, the exponent reduces modulo p - 1 to 15, and 3^15 = 14348907.
    // The row with exponent p - 1 gives 1 by Fermat's little theorem.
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
        begin_rounding();
        const modulus_record m = reciprocal_modulus(c.p);
        EXPECT_EQ(powmod_reciprocal(static_cast<int64_t>(c.a), c.e, &m), c.expected)
            << c.a << "^" << c.e << " mod " << c.p;
#if KV_BUILD_64
        EXPECT_EQ(powmod_two_lane(static_cast<int64_t>(c.a), c.e, &m), c.expected)
            << c.a << "^" << c.e << " mod " << c.p << " (two lanes)";
#endif
        end_rounding();
    }
}

TEST(Powmod, RandomPowersMatchReference) {
    std::mt19937_64 rng(424242);
    for (uint64_t p : reference_primes(rng)) {
        begin_rounding();
        const modulus_record m = reciprocal_modulus(p);
        for (int i = 0; i < 300; i++) {
            uint64_t a;
            // The base is chosen by i % 4 and the exponent by i % 5. As 4 and 5 share no factor,
            // 300 rounds meet each of the 20 pairings 15 times.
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
                // All 64 bits set: every step of a binary power has a multiply as well as a
                // square.
                e = 0xFFFFFFFFFFFFFFFFull;
                break;
            default:
                e = rng();
                break;
            }
            uint64_t expected = reference_powmod(a, e, p);
            ASSERT_EQ(static_cast<uint64_t>(powmod_reciprocal(static_cast<int64_t>(a), e, &m)),
                      expected)
                << a << "^" << e << " mod " << p;
#if KV_BUILD_64
            ASSERT_EQ(static_cast<uint64_t>(powmod_two_lane(static_cast<int64_t>(a), e, &m)),
                      expected)
                << a << "^" << e << " mod " << p << " (two lanes)";
#endif
        }
        end_rounding();
    }
}

TEST(Invmod, KnownValues) {
    struct inverse_case {
        uint32_t a;
        uint64_t p;
        int64_t expected;
    };
    // Each expected value times a leaves 1 modulo p: 5 * 8 = 40 = 3 * 13 + 1, and 2 * 1073741824 =
    // 2^31 = p + 1.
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
            // The range is checked apart from the product, because the inverse plus or minus p
            // would pass the product check too.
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
    for (uint64_t p : reference_primes(rng)) {
        for (int i = 0; i < 500; i++) {
            // Every third base is from 2 to 21, which against a large prime makes the first
            // quotient p / a large.
            uint32_t a =
                (i % 3 == 0) ? static_cast<uint32_t>(2 + rng() % 20) : static_cast<uint32_t>(rng());
            // A multiple of p, which small primes meet often, has no inverse; 0 and 1 are left out
            // as well.
            if (a < 2 || a % p == 0) continue;
            int64_t inverse = invmod(a, p);
            ASSERT_GE(inverse, 1);
            ASSERT_LT(static_cast<uint64_t>(inverse), p);
            ASSERT_EQ(reference_mulmod(a, static_cast<uint64_t>(inverse), p), 1u)
                << a << " mod " << p;
        }
    }
}

namespace {

// x^(g+1) mod p by repeated multiplication.
uint64_t power_entry(uint64_t x, uint64_t g, uint64_t p) {
    // Entry 0 is x itself, returned as given. With x = 3, p = 7 and g = 2 the values run 3, 2, 6,
    // and 27 mod 7 is 6. The plain 64-bit product needs p and x below 2^32.
    uint64_t y = x;
    for (uint64_t j = 0; j < g; j++)
        y = y * x % p;
    return y;
}

// Every code path's own table fill against the scalar fill and repeated
// multiplication.
TEST(PathFills, MatchTheScalarFill) {
    std::mt19937_64 rng(99);
    const uint32_t lmins[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 51, 203};
    for (uint64_t p : reference_primes(rng)) {
        for (uint32_t i = 0; i < code_path_count; i++) {
            const fill_powers_fn path_fill = code_paths[i]->fill_powers_table;
            for (uint32_t lmin : lmins) {
                // Ladder values at most lmin; none, one, or several (odd count
                // too, for the pairwise form).
                std::vector<uint32_t> ladder;
                const uint32_t llen = lmin < 8 ? 0 : static_cast<uint32_t>(rng() % 6);
                for (uint32_t j = 0; j < llen; j++)
                    ladder.push_back(static_cast<uint32_t>(rng() % (lmin + 1)));
                // Ending on lmin makes the fill reach its highest ladder entry, 2 * lmin + 1. The
                // other values may repeat or come in any order.
                if (llen > 0) ladder.back() = lmin;
                // This leaves six entries beyond the highest ladder entry.
                const size_t count = 2 * size_t(lmin) + 8;
                std::vector<int64_t> scalar_storage, path_storage;
                int64_t* scalar = aligned_view(scalar_storage, count);
                int64_t* path = aligned_view(path_storage, count);
                // One time in four x is p - 1, whose powers alternate between p - 1 and 1.
                const uint64_t x = rng() % 4 == 0 ? p - 1 : edge_unit(rng, p);
                // -7 is no residue, so an entry that one fill writes and the other leaves alone
                // shows up in the comparison of the whole buffer.
                for (size_t g = 0; g < count; g++)
                    scalar[g] = path[g] = -7;
                // Entry 0 is the fill's input and must be in place before either call.
                scalar[0] = path[0] = static_cast<int64_t>(x);

                begin_rounding();
                const modulus_record m = reciprocal_modulus(p);
                fill_powers_table(scalar, lmin, ladder.data(), llen, &m);
                path_fill(path, lmin, ladder.data(), llen, &m);
                end_rounding();

                SCOPED_TRACE(testing::Message()
                             << "p=" << p << " lmin=" << lmin << " llen=" << llen);
                for (size_t g = 0; g < count; g++)
                    ASSERT_EQ(scalar[g], path[g]) << "entry " << g;
                // The leading powers are checked up to the end of the group of four that holds
                // lmin: for lmin = 5 that is entry 7, for lmin = 8 entry 11.
                for (uint32_t g = 0; g <= lmin / 4 * 4 + 3; g++)
                    ASSERT_EQ(power_entry(x, g, p), static_cast<uint64_t>(path[g]))
                        << "entry " << g;
                // Entry lmin + 1 + v is the product of entries lmin and v. With lmin = 8 and v =
                // 3, entry 12 is x^9 * x^4 = x^13.
                for (uint32_t v : ladder)
                    ASSERT_EQ(power_entry(x, lmin + 1 + v, p),
                              static_cast<uint64_t>(path[lmin + 1 + v]));
            }
        }
    }
}

#if !KV_BUILD_64
TEST(Powmod, TwoLaneSse2MatchesPowmod) {
    std::mt19937_64 rng(5);
    for (uint64_t p : reference_primes(rng)) {
        const uint64_t bases[] = {
            0, 1, 2, p - 1, p, p + 1, 4294967295u, rng() % p, rng() % 4294967296u};
        // The exponent p - 1 gives 1 for a base that p does not divide, and p gives the base back
        // reduced; the shifted draw keeps 24 bits.
        const uint64_t exponents[] = {0, 1, 2, 3, p - 1, p, rng(), rng() >> 40, ~uint64_t(0)};
        begin_rounding();
        const modulus_record m = reciprocal_modulus(p);
        for (uint64_t a : bases) {
            for (uint64_t e : exponents) {
                const int64_t two_lane = powmod_two_lane_sse2(static_cast<int64_t>(a), e, &m);
                ASSERT_EQ(powmod_reciprocal(static_cast<int64_t>(a), e, &m), two_lane)
                    << a << "^" << e << " mod " << p;
                // Agreement of the two floating forms would not show an error they share, so the
                // result is also held against small_powmod.
                ASSERT_EQ(small_powmod(a, e, p), static_cast<uint64_t>(two_lane));
            }
        }
        end_rounding();
    }
}
#endif

} // namespace
