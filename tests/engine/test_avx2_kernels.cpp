// The AVX2 path's vector code against independent scalar forms: its row
// kernels (plain and prefetching) against a reference walk in plain 64-bit
// arithmetic (p < 2^32, so every product of residues fits), on lane records
// with random and edge-biased accumulators and powers (p - 1 times p - 1
// among them), primes just below 2^31 (the narrow reduction) and 2^32 (the
// wide one), and planted hits A = e and A = e - p in every lane; its table
// fill against fill_montgomery_powers; its lane starts against
// montgomery_power.  The x86-64 build only; skipped without AVX2.
#include <gtest/gtest.h>

#include "support/build_config.h"

#if KV_BUILD_64
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/engine_fixture.h"
#include "common/reference_math.h"
#include "engine/kernels/kernels.h"
#include "support/support.h"

namespace {

constexpr uint32_t lanes = avx2_lanes;
constexpr uint32_t table_entries = 61;

class avx2_test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
    }
};

std::vector<uint32_t> kernel_primes() {
    return {3, 5, 65537, 1000003, 2147483629u, 2147483647u, 2147483659u, 4294967279u, 4294967291u};
}

// A residue of p below 2^32, never 0, edge values half of the time.
uint32_t edge_value(std::mt19937_64& rng, uint32_t p) {
    return static_cast<uint32_t>(edge_unit(rng, p));
}

// Row r of a fixture record: the 32 accumulators first, then the rows of
// 32 exponents and 32 gap indices, as one block the kernel walks.
uint32_t* record_row(int64_t* record, uint32_t r) {
    return reinterpret_cast<uint32_t*>(record + lanes) + 2u * lanes * r;
}

// A 32-lane record and its powers, with the accumulators of every row.
struct avx2_fixture {
    uint32_t p, rows;
    modulus_record m;
    std::vector<uint32_t> powers;       // normal form
    std::vector<uint32_t> table_memory; // Montgomery form, one spare entry
    uint32_t* table;
    std::vector<int64_t> record_memory;
    int64_t* record;
    std::vector<std::vector<uint32_t>> accumulators; // [row][lane]
};

void build_fixture(avx2_fixture& f, std::mt19937_64& rng, uint32_t p, uint32_t rows) {
    f.p = p;
    f.rows = rows;
    f.m = montgomery_modulus(p);
    f.powers.resize(table_entries);
    for (uint32_t& t : f.powers)
        t = edge_value(rng, p);
    f.powers[0] = p - 1; // p - 1 times p - 1 in the lanes that also start at p - 1
    f.table = aligned_view(f.table_memory, table_entries + 1);
    for (uint32_t g = 0; g < table_entries; g++)
        f.table[g] = montgomery_form(f.powers[g], f.m);
    f.record = aligned_view(f.record_memory, size_t(rows + 1) * lanes);
    f.accumulators.assign(rows, std::vector<uint32_t>(lanes));
    const uint64_t exponent_limit = 2 * uint64_t{p} < 4294967296u ? 2 * uint64_t{p} : 4294967296u;
    for (uint32_t r = rows; r-- > 0;) {
        uint32_t* row = record_row(f.record, r);
        for (uint32_t k = 0; k < lanes; k++) {
            uint32_t a;
            if (r + 1 == rows) {
                a = k % 4 == 0 ? p - 1 : edge_value(rng, p);
                f.record[k] = a;
            } else {
                row[lanes + k] = k % 4 == 0 ? 0 : static_cast<uint32_t>(rng() % table_entries);
                a = static_cast<uint32_t>(uint64_t{f.accumulators[r + 1][k]} *
                                          f.powers[row[lanes + k]] % p);
            }
            f.accumulators[r][k] = a;
            // One row in six holds a hit in this lane (A = e, or A = e - p
            // where e = A + p fits); one in six, where A + p passes 2^32,
            // the near miss e = A + p - 2^32 (a 32-bit A + p would match
            // it); the others an exponent below 2p that may or may not match.
            const bool shifted = rng() % 2 == 0 && uint64_t{a} + p < exponent_limit;
            const uint64_t choice = rng() % 6;
            if (choice == 0)
                row[k] = shifted ? a + p : a;
            else if (choice == 1 && uint64_t{a} + p > 4294967295u)
                row[k] = a + p; // wraps
            else
                row[k] = static_cast<uint32_t>(rng() % exponent_limit);
        }
    }
}

struct walk_step {
    int32_t row;
    std::vector<int64_t> accumulators;
    bool operator==(const walk_step&) const = default;
};

bool candidate(uint32_t a, uint32_t e, uint32_t p) {
    return a == e || (e >= p && a == e - p);
}

std::vector<int64_t> as_record(const std::vector<uint32_t>& a) {
    return std::vector<int64_t>(a.begin(), a.end());
}

// Every candidate row from v down, with its accumulators, then -1.
std::vector<walk_step> expected_walk(const avx2_fixture& f, int32_t v) {
    std::vector<walk_step> walk;
    for (int32_t i = v - 1; i >= 0; i--) {
        const uint32_t* row = record_row(f.record, static_cast<uint32_t>(i));
        bool hit = false;
        for (uint32_t k = 0; k < lanes; k++)
            hit |= candidate(f.accumulators[i][k], row[k], f.p);
        if (hit) walk.push_back({i, as_record(f.accumulators[i])});
    }
    walk.push_back({-1, as_record(f.accumulators[0])});
    return walk;
}

// The kernel called from row v until it returns -1, as the step calls it.
std::vector<walk_step> kernel_walk(const avx2_fixture& f, montgomery_kernel_fn kernel, int32_t v) {
    std::vector<int64_t> memory;
    const size_t words = size_t(f.rows + 1) * lanes;
    int64_t* record = aligned_view(memory, words);
    std::memcpy(record, f.record, words * sizeof(int64_t));
    for (uint32_t k = 0; k < lanes; k++)
        record[k] = f.accumulators[v][k];
    std::vector<walk_step> walk;
    while (walk.size() <= f.rows) {
        const int32_t i = kernel(record, record_row(record, 0), f.table, v, &f.m);
        walk.push_back({i, std::vector<int64_t>(record, record + lanes)});
        if (i < 0 || i >= v) break;
        v = i;
    }
    EXPECT_EQ(0, std::memcmp(record + lanes, f.record + lanes, (words - lanes) * 8))
        << "kernel wrote into the rows";
    return walk;
}

const montgomery_kernel_fn avx2_kernels[2] = {lane_kernel_avx2, lane_kernel_avx2_prefetch};

TEST_F(avx2_test, kernels_follow_the_reference_walk) {
    std::mt19937_64 rng(20260116);
    for (uint32_t p : kernel_primes()) {
        for (uint32_t rows : {1u, 2u, 9u, 300u}) {
            avx2_fixture f;
            build_fixture(f, rng, p, rows);
            const int32_t top = static_cast<int32_t>(rows - 1);
            const std::vector<walk_step> expected = expected_walk(f, top);
            const int32_t middle = static_cast<int32_t>(rng() % rows);
            for (int variant = 0; variant < 2; variant++) {
                SCOPED_TRACE(testing::Message() << "p=" << p << " rows=" << rows
                                                << (variant ? " prefetch" : " plain"));
                EXPECT_EQ(expected, kernel_walk(f, avx2_kernels[variant], top));
                EXPECT_EQ(expected_walk(f, middle), kernel_walk(f, avx2_kernels[variant], middle));
            }
        }
    }
}

// Exponents that match no lane of any row: A - 1 (or 1 for A = 0).
void clear_hits(avx2_fixture& f) {
    for (uint32_t r = 0; r < f.rows; r++) {
        uint32_t* row = record_row(f.record, r);
        for (uint32_t k = 0; k < lanes; k++)
            row[k] = f.accumulators[r][k] == 0 ? 1 : f.accumulators[r][k] - 1;
    }
}

TEST_F(avx2_test, a_single_hit_is_found_in_every_lane_both_ways) {
    // One exponent matches, planted in lane k of row 1 as A = e or as
    // A = e - p; the near miss e = A + p - 1 beside it must not stop.
    std::mt19937_64 rng(5);
    for (uint32_t p : {uint32_t{1000003}, uint32_t{2147483647u}, uint32_t{4294967291u}}) {
        avx2_fixture f;
        build_fixture(f, rng, p, 4);
        const std::vector<walk_step> expected = {{1, as_record(f.accumulators[1])},
                                                 {-1, as_record(f.accumulators[0])}};
        for (uint32_t k = 0; k < lanes; k++) {
            for (bool shifted : {false, true}) {
                const uint64_t a = f.accumulators[1][k];
                if (shifted && a + p > 4294967295u) continue;
                clear_hits(f);
                uint32_t* row = record_row(f.record, 1);
                row[k] = static_cast<uint32_t>(shifted ? a + p : a);
                const uint32_t beside = (k + 1) % lanes;
                const uint64_t near = uint64_t{f.accumulators[1][beside]} + p - 1;
                if (f.accumulators[1][beside] != 0 && near <= 4294967295u)
                    row[beside] = static_cast<uint32_t>(near);
                for (montgomery_kernel_fn kernel : avx2_kernels)
                    EXPECT_EQ(expected, kernel_walk(f, kernel, 3))
                        << "p=" << p << " lane " << k << (shifted ? " e - p" : " e");
            }
        }
    }
}

TEST_F(avx2_test, table_fill_matches_the_scalar_fill) {
    std::mt19937_64 rng(99);
    for (uint32_t p : kernel_primes()) {
        const modulus_record m = montgomery_modulus(p);
        for (uint32_t lmin : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 63u, 64u, 203u}) {
            std::vector<uint32_t> ladder;
            for (uint32_t j = 0; j < (lmin < 8 ? 0u : 5u); j++)
                ladder.push_back(static_cast<uint32_t>(rng() % (lmin + 1)));
            if (!ladder.empty()) ladder.back() = lmin;
            const uint32_t llen = static_cast<uint32_t>(ladder.size());
            const size_t count = 2 * size_t(lmin) + 64;
            std::vector<uint32_t> scalar(count, 7), vector(count, 7);
            const uint32_t x = rng() % 3 == 0 ? p - 1 : static_cast<uint32_t>(rng() % p);
            fill_montgomery_powers(scalar.data(), x, lmin, ladder.data(), llen, m);
            fill_montgomery_powers_avx2(vector.data(), x, lmin, ladder.data(), llen, &m);
            SCOPED_TRACE(testing::Message() << "p=" << p << " lmin=" << lmin);
            for (uint32_t g = 0; g <= lmin; g++)
                ASSERT_EQ(scalar[g], vector[g]) << "entry " << g;
            for (uint32_t v : ladder)
                ASSERT_EQ(scalar[lmin + 1 + v], vector[lmin + 1 + v]) << "ladder " << v;
        }
    }
}

TEST_F(avx2_test, lane_starts_match_the_scalar_power) {
    std::mt19937_64 rng(3);
    for (uint32_t p : kernel_primes()) {
        const modulus_record m = montgomery_modulus(p);
        for (uint32_t count : {1u, 7u, 8u, 9u, 32u, 33u, 63u, 64u}) {
            std::vector<uint32_t> exponents(count), starts(count, 7);
            for (uint32_t& e : exponents) {
                const uint64_t choice = rng() % 5;
                e = choice == 0   ? 0u
                    : choice == 1 ? 4294967295u
                    : choice == 2 ? static_cast<uint32_t>(rng() % 64)
                                  : static_cast<uint32_t>(rng());
            }
            const uint32_t base = count % 2 ? p - 1 : static_cast<uint32_t>(rng() % p);
            montgomery_lane_starts_avx2(starts.data(), exponents.data(), count, base, &m);
            for (uint32_t k = 0; k < count; k++)
                ASSERT_EQ(montgomery_power(base, exponents[k], m), starts[k])
                    << "p=" << p << " " << base << "^" << exponents[k];
        }
    }
}

} // namespace
#endif
