// 64-bit Montgomery arithmetic, and the products with a precomputed
// quotient built on it, against 128-bit reference products, at every
// bound it claims: primes just above 2^31 and 2^32, near 10^12, from 2^50
// to 2^53, and the largest primes below 2^62, plus odd composite moduli
// (the product needs only an odd modulus).  Operands 0, 1, p - 1, p - 2,
// values at and above p for the operands that may be any 64-bit value, and
// random ones from a fixed seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/reference_math.h"
#include "engine/montgomery64.h"
#include "engine/shoup64.h"

#if KV_BUILD_64

namespace {

// Primes at each bound, a few on each side where a bound is a power of two.
std::vector<uint64_t> bound_primes() {
    std::vector<uint64_t> primes = {3, 5, 7, 65537};
    const uint64_t starts[] = {(1ull << 31) + 1, (1ull << 32) + 1, 1000000000000ull,
                               (1ull << 50) + 1, (1ull << 51) - 1, (1ull << 51) + 1,
                               (1ull << 52) - 1, (1ull << 53) + 1, (1ull << 62) - 1};
    for (uint64_t n : starts) {
        const int direction = (n & 2) ? -1 : 1; // 2^k - 1 downward, 2^k + 1 upward
        for (uint64_t p : primes_from(n, 3, direction))
            primes.push_back(p);
    }
    return primes;
}

// An operand for modulus p: the edges half of the time, else random below p.
uint64_t edge_operand(std::mt19937_64& rng, uint64_t p) {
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

// Any 64-bit value: residues, p and just above, multiples of p, the top.
uint64_t wide_operand(std::mt19937_64& rng, uint64_t p) {
    switch (rng() % 6) {
    case 0:
        return p + rng() % 3;
    case 1:
        return p * (1 + rng() % 4);
    case 2:
        return ~uint64_t{0} - rng() % 3;
    case 3:
        return rng();
    default:
        return edge_operand(rng, p);
    }
}

} // namespace

TEST(Montgomery64, InitGivesTheConstantsOfEachModulus) {
    std::vector<uint64_t> moduli = bound_primes();
    moduli.insert(moduli.end(), {9, 15, 4294967297ull, (1ull << 62) - 3}); // odd composites too
    for (uint64_t p : moduli) {
        montgomery64_record m;
        montgomery64_init(&m, p);
        SCOPED_TRACE(p);
        EXPECT_EQ(m.p, p);
        EXPECT_EQ(m.p * m.p_inv, 1u);
        const uint64_t r = static_cast<uint64_t>((static_cast<unsigned __int128>(1) << 64) % p);
        EXPECT_EQ(m.r_mod_p, r);
        EXPECT_EQ(m.r2_mod_p, reference_mulmod(r, r, p));
    }
}

// Products, both conversions and the mixed-form product the lane walk uses;
// the entry with a quotient derived from a Montgomery form holds b mod p and
// floor(b*2^64/p) (checked by a 128-bit division), and its product with any
// 64-bit value is the product mod p.
TEST(Montgomery64, ProductsMatchTheReferenceAtEveryBound) {
    std::mt19937_64 rng(20260417);
    std::vector<uint64_t> moduli = bound_primes();
    moduli.insert(moduli.end(), {9, 4294967297ull, (1ull << 62) - 3});
    for (uint64_t p : moduli) {
        montgomery64_record m;
        montgomery64_init(&m, p);
        SCOPED_TRACE(p);
        const uint64_t r_inverse_free = m.r_mod_p; // R mod p
        for (int i = 0; i < 4000; i++) {
            const uint64_t a = edge_operand(rng, p);
            const uint64_t b = wide_operand(rng, p);
            const uint64_t b_form = montgomery64_to_form(b, &m);
            ASSERT_EQ(b_form, reference_mulmod(b % p, r_inverse_free, p)) << "b " << b;
            ASSERT_EQ(montgomery64_from_form(b_form, &m), b % p) << "b " << b;
            // normal times Montgomery form is the normal product
            ASSERT_EQ(montgomery64_product(a, b_form, &m), reference_mulmod(a, b, p))
                << a << " * " << b;
            // a*b*R^-1: times R again gives a*b
            const uint64_t raw = montgomery64_product(a, b, &m);
            ASSERT_LT(raw, p);
            ASSERT_EQ(reference_mulmod(raw, r_inverse_free, p), reference_mulmod(a, b, p));
            const shoup64_entry e = shoup64_entry_from_form(b_form, &m);
            ASSERT_EQ(e.value, b % p);
            ASSERT_EQ(e.quotient,
                      static_cast<uint64_t>((static_cast<unsigned __int128>(b % p) << 64) / p));
            ASSERT_EQ(shoup64_product(a, e, p), reference_mulmod(a, b, p)) << a << " * " << b;
            const uint64_t wide = wide_operand(rng, p);
            ASSERT_EQ(shoup64_product(wide, e, p), reference_mulmod(wide, b, p)) << wide;
        }
    }
}

TEST(Montgomery64, PowerAndInverseMatchTheReference) {
    std::mt19937_64 rng(20260418);
    for (uint64_t p : bound_primes()) {
        montgomery64_record m;
        montgomery64_init(&m, p);
        SCOPED_TRACE(p);
        const uint64_t exponents[] = {0, 1, 2, 4294967295u, p - 1, p - 2, p};
        for (int i = 0; i < 200; i++) {
            const uint64_t a = i < 4 ? uint64_t(i) : wide_operand(rng, p);
            const uint64_t e = i < 28 ? exponents[i % 7] : rng() >> (rng() % 64);
            ASSERT_EQ(montgomery64_power(a, e, &m), reference_powmod(a, e, p)) << a << "^" << e;
            const uint64_t u = 1 + rng() % (p - 1);
            const uint64_t inverse = montgomery64_inverse(i == 0 ? p - 1 : u, &m);
            ASSERT_EQ(reference_mulmod(inverse, i == 0 ? p - 1 : u, p), 1u);
        }
    }
}

// The table fill of the lane walk: every entry of a dense run, the ladder
// entries above it, all in Montgomery form.
TEST(Montgomery64, FillPowersGivesTheReferenceTable) {
    const uint32_t lmin = 19;
    const uint32_t ladder[] = {0, 3, 19};
    for (uint64_t p : bound_primes()) {
        montgomery64_record m;
        montgomery64_init(&m, p);
        const uint64_t x = p - 2;
        std::vector<uint64_t> powers(lmin + 1 + 20, 0);
        powers[0] = montgomery64_to_form(x, &m);
        montgomery64_fill_powers(powers.data(), lmin, ladder, 3, &m);
        for (uint32_t g = 0; g <= lmin; g++)
            ASSERT_EQ(montgomery64_from_form(powers[g], &m), reference_powmod(x, g + 1, p))
                << "p " << p << " entry " << g;
        for (uint32_t v : ladder)
            ASSERT_EQ(montgomery64_from_form(powers[lmin + 1 + v], &m),
                      reference_powmod(x, lmin + v + 2, p))
                << "p " << p << " ladder " << v;
    }
}

#endif
