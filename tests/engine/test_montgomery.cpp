// Scalar Montgomery arithmetic of the AVX2 path against the tests' own
// reference arithmetic (128-bit products in the x86-64 build, shift and add
// in the 32-bit build): the record, products and reductions on edge values
// over the whole range p < 2^32 (the subtractive reduction must stay exact
// where p*2^32 + x would not fit in 64 bits), the power and the powers
// table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/reference_math.h"
#include "engine/montgomery.h"

namespace {

// Small primes, primes around 2^31 and just below 2^32, and random ones.
std::vector<uint32_t> montgomery_test_primes(std::mt19937_64& rng) {
    std::vector<uint32_t> primes = {
        3, 5, 7, 65537, 1000003, 2147483629u, 2147483647u, 2147483659u, 4294967279u, 4294967291u};
    while (primes.size() < 16) {
        const uint32_t n = static_cast<uint32_t>(rng()) | 1u;
        if (n > 3 && is_prime(n)) primes.push_back(n);
    }
    return primes;
}

// Residues 0, 1, 2, p - 2, p - 1, R mod p and neighbours, and random ones.
std::vector<uint32_t> edge_values(std::mt19937_64& rng, uint32_t p) {
    const uint64_t r = (uint64_t{1} << 32) % p;
    std::vector<uint32_t> values = {0,
                                    1,
                                    2 % p,
                                    p - 2,
                                    p - 1,
                                    static_cast<uint32_t>(r),
                                    static_cast<uint32_t>((r + 1) % p),
                                    p / 2,
                                    p / 2 + 1};
    for (int i = 0; i < 12; i++)
        values.push_back(static_cast<uint32_t>(rng() % p));
    return values;
}

uint64_t r_power_mod(uint32_t exponent_of_r, uint64_t p) {
    uint64_t value = 1 % p;
    for (uint32_t i = 0; i < 32 * exponent_of_r; i++)
        value = value * 2 % p;
    return value;
}

TEST(montgomery, record_products_and_reductions_match_the_reference) {
    std::mt19937_64 rng(20260115);
    for (uint32_t p : montgomery_test_primes(rng)) {
        SCOPED_TRACE(testing::Message() << "p=" << p);
        const modulus_record m = montgomery_modulus(p);
        EXPECT_EQ(m.p, p);
        EXPECT_EQ(static_cast<uint32_t>(p * m.montgomery_inverse), 1u);
        EXPECT_EQ(m.montgomery_r_squared, r_power_mod(2, p));
        const uint64_t r_inverse = reference_powmod(r_power_mod(1, p), p - 2, p);
        const std::vector<uint32_t> values = edge_values(rng, p);
        for (uint32_t a : values) {
            const uint32_t form = montgomery_form(a, m);
            ASSERT_EQ(form, reference_mulmod(a, r_power_mod(1, p), p)) << a;
            for (uint32_t b : values) {
                // Normal times Montgomery form is the plain product.
                ASSERT_EQ(montgomery_product(b, form, m), reference_mulmod(a, b, p))
                    << a << " * " << b;
            }
        }
        // Reductions up to the top of their range, p*2^32 - 1.
        const uint64_t top = (uint64_t{p} << 32) - 1;
        for (uint64_t x : {uint64_t{0}, uint64_t{1}, uint64_t{p}, top, top - p, top / 2,
                           uint64_t{p - 1} * (p - 1), rng() % top}) {
            ASSERT_EQ(montgomery_reduce(x, m), reference_mulmod(x % p, r_inverse, p)) << x;
        }
    }
}

TEST(montgomery, power_and_powers_table_match_the_reference) {
    std::mt19937_64 rng(77);
    for (uint32_t p : montgomery_test_primes(rng)) {
        SCOPED_TRACE(testing::Message() << "p=" << p);
        const modulus_record m = montgomery_modulus(p);
        for (uint32_t a : edge_values(rng, p)) {
            for (uint64_t e : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{p - 1},
                               uint64_t{4294967295u}, rng()}) {
                ASSERT_EQ(montgomery_power(a, e, m), reference_powmod(a, e, p)) << a << "^" << e;
            }
        }
        // The table of x^(g+1) in Montgomery form, and two ladder entries.
        const uint32_t x = static_cast<uint32_t>(rng() % p);
        const uint32_t lmin = 40;
        const uint32_t ladder[2] = {0, lmin};
        std::vector<uint32_t> table(2 * lmin + 2, 0);
        fill_montgomery_powers(table.data(), x, lmin, ladder, 2, m);
        for (uint32_t g : {0u, 1u, 7u, lmin, lmin + 1, 2 * lmin + 1}) {
            ASSERT_EQ(montgomery_product(1, table[g], m), reference_powmod(x, g + 1, p)) << g;
        }
    }
}

} // namespace
