// Row kernels of the lane walk for primes past 2^31 (scalar 64-bit
// Montgomery, AVX2 double FMA, AVX2 products with quotients) against a plain reference walk in
// 128-bit integer arithmetic.  Records come from a fixed seed: gap indices into a table with edge
// entries (1, p - 1, p - 2), and in every lane a planted hit: the chain of the lane is built
// outward from one row where its accumulator is chosen to equal the exponent (or exponent - p, when
// p < 2^32), upward by inverses of the table entries.  Other exponents are
// random or near misses (A + 1, A + p + 1).  Each kernel is called as the
// step calls it, from the top row down, and must return the reference's
// next candidate row with the reference's accumulators every time; the FMA
// form runs under a modulus context's rounding toward zero, as in the step.
// The batches of lane starts of the vector forms go against 128-bit powers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/reference_math.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "support/support.h"

#if KV_BUILD_64

namespace {

constexpr uint32_t table_size = 29;

struct record_fixture {
    uint64_t p;
    uint32_t lanes, rows;
    std::vector<uint64_t> powers;         // normal form
    std::vector<uint32_t> layout;         // rows: K exponents, then K gap indices
    std::vector<std::vector<uint64_t>> a; // [row][lane], the reference walk
};

bool candidate(uint64_t a, uint64_t e, uint64_t p) {
    return a == e || (e >= p && a == e - p);
}

// A record with a planted hit in every lane (at a random row below the top,
// so the walk must reach it) and a few more where the residues allow; every
// exponent below limit (2^32, or 2^31 for the kernels' short-exponent test).
record_fixture make_record(std::mt19937_64& rng, uint64_t p, uint32_t lanes, uint32_t rows,
                           uint64_t limit) {
    record_fixture f{p, lanes, rows, {}, std::vector<uint32_t>(2 * lanes * rows), {}};
    const uint64_t table_edges[] = {1, p - 1, p - 2};
    for (uint32_t g = 0; g < table_size; g++)
        f.powers.push_back(g < 3 ? table_edges[g] : 1 + rng() % (p - 1));
    f.a.assign(rows, std::vector<uint64_t>(lanes));
    const uint64_t two_32 = 4294967296ull;
    for (uint32_t k = 0; k < lanes; k++) {
        for (uint32_t r = 0; r < rows; r++)
            f.layout[2 * lanes * r + lanes + k] = static_cast<uint32_t>(rng() % table_size);
        const uint32_t anchor = static_cast<uint32_t>(rng() % (rows - 1));
        // The planted exponent: below p and the limit, or in [p, 2p) when p < 2^32.
        const uint64_t top = p < limit ? p : limit;
        uint64_t e = rng() % top;
        if (k % 3 == 2) e = top - 1; // A = p - 1 or the largest exponent
        f.a[anchor][k] = e;
        if (p < two_32 && k % 2 == 1 && e + p < limit) e += p;
        f.layout[2 * lanes * anchor + k] = static_cast<uint32_t>(e);
        // Row r's accumulator is row r+1's times the power of row r's gap.
        for (uint32_t r = anchor; r-- > 0;)
            f.a[r][k] =
                reference_mulmod(f.a[r + 1][k], f.powers[f.layout[2 * lanes * r + lanes + k]], p);
        for (uint32_t r = anchor + 1; r < rows; r++) {
            const uint64_t t = f.powers[f.layout[2 * lanes * (r - 1) + lanes + k]];
            f.a[r][k] = reference_mulmod(f.a[r - 1][k], reference_powmod(t, p - 2, p), p);
        }
        for (uint32_t r = 0; r < rows; r++) {
            if (r == anchor) continue;
            const uint64_t a = f.a[r][k];
            uint64_t x = rng() % limit;
            const uint64_t choice = rng() % 6;
            if (choice == 0 && a < limit) x = a; // an extra hit
            if (choice == 1 && a + 1 < limit) x = a + 1;
            if (choice == 2 && a + p + 1 < limit) x = a + p + 1;
            f.layout[2 * lanes * r + k] = static_cast<uint32_t>(x);
        }
    }
    return f;
}

// The first row below v with a candidate lane, or -1.
int32_t reference_next(const record_fixture& f, int32_t v) {
    for (int32_t i = v - 1; i >= 0; i--)
        for (uint32_t k = 0; k < f.lanes; k++)
            if (candidate(f.a[i][k], f.layout[2 * f.lanes * i + k], f.p)) return i;
    return -1;
}

// A kernel under test: runs one call on the fixture's tables (prepared once
// per record by prepare).
struct kernel64_case {
    const char* name;
    uint32_t lanes;
    uint64_t p_floor, p_limit; // p_floor < p < p_limit
    bool needs_avx2;
    int32_t (*run)(const record_fixture& f, const std::vector<uint64_t>& table,
                   const std::vector<double>& table_double, uint64_t* acc, int32_t v);
};

template <int32_t (*kernel)(const uint64_t*, uint64_t*, const uint32_t*, int32_t,
                            const montgomery64_record*)>
int32_t run_montgomery(const record_fixture& f, const std::vector<uint64_t>& table,
                       const std::vector<double>&, uint64_t* acc, int32_t v) {
    montgomery64_record m;
    montgomery64_init(&m, f.p);
    return kernel(table.data(), acc, f.layout.data(), v, &m);
}

int32_t run_montgomery_any(const record_fixture& f, const std::vector<uint64_t>& table,
                           const std::vector<double>&, uint64_t* acc, int32_t v) {
    montgomery64_record m;
    montgomery64_init(&m, f.p);
    return lane_kernel_montgomery64(table.data(), acc, f.layout.data(), v, &m, f.lanes);
}

template <int32_t (*kernel)(const double*, uint64_t*, const uint32_t*, int32_t,
                            const double_fma_record*)>
int32_t run_fma(const record_fixture& f, const std::vector<uint64_t>&,
                const std::vector<double>& table_double, uint64_t* acc, int32_t v) {
    // Under the rounding toward zero of a worker's scope, as in the step.
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    double_fma_record r;
    double_fma_init(&r, f.p);
    // As the step sets it: every exponent of the rows below 2^31.
    r.short_exponents = true;
    for (uint32_t i = 0; i < f.rows; i++)
        for (uint32_t k = 0; k < f.lanes; k++)
            r.short_exponents &= f.layout[2 * f.lanes * i + k] < (1u << 31);
    const int32_t row = kernel(table_double.data(), acc, f.layout.data(), v, &r);
    close_rounding_scope(&scope);
    return row;
}

// The table entry of t with its quotient floor(t*2^64/p) by a 128-bit
// division, apart from the kernels' own derivation from Montgomery form.
shoup64_entry reference_entry(uint64_t t, uint64_t p) {
    return {t, static_cast<uint64_t>((static_cast<unsigned __int128>(t) << 64) / p)};
}

int32_t run_shoup(const record_fixture& f, const std::vector<uint64_t>&, const std::vector<double>&,
                  uint64_t* acc, int32_t v) {
    std::vector<shoup64_entry> table;
    for (uint64_t t : f.powers)
        table.push_back(reference_entry(t, f.p));
    return lane_kernel_shoup64_avx2_32(table.data(), acc, f.layout.data(), v, f.p);
}

const uint64_t two_32 = 1ull << 32;
const kernel64_case kernel64_cases[] = {
    {"montgomery64_4", 4, 0, 1ull << 62, false, run_montgomery<lane_kernel_montgomery64_4>},
    {"montgomery64_6", 6, 0, 1ull << 62, false, run_montgomery<lane_kernel_montgomery64_6>},
    {"montgomery64_8", 8, 0, 1ull << 62, false, run_montgomery<lane_kernel_montgomery64_8>},
    {"montgomery64_32", 32, 0, 1ull << 62, false, run_montgomery<lane_kernel_montgomery64_32>},
    {"montgomery64_any_3", 3, 0, 1ull << 62, false, run_montgomery_any},
    {"double_fma_avx2_8", 8, 0, double_fma_limit, true, run_fma<lane_kernel_double_fma_avx2_8>},
    {"double_fma_avx2_16", 16, 0, double_fma_limit, true, run_fma<lane_kernel_double_fma_avx2_16>},
    {"double_fma_avx2_32", 32, 0, double_fma_limit, true, run_fma<lane_kernel_double_fma_avx2_32>},
    {"shoup64_avx2_32", 32, two_32, 1ull << 62, true, run_shoup},
};

// Primes at the bounds of the forms: above 2^31 and 2^32, near 10^12, on
// both sides of the FMA form's limit 2^50, near 2^53, and the largest
// below 2^62.
std::vector<uint64_t> kernel_primes() {
    std::vector<uint64_t> primes;
    const std::pair<uint64_t, int> starts[] = {
        {(1ull << 31) + 1, 1},
        {(1ull << 32) - 1, -1},
        {(1ull << 32) + 1, 1},
        {1000000000000ull, 1},
        {(1ull << 49) - 1, -1},
        {(1ull << 50) - 1, -1},
        {(1ull << 50) + 1, 1},
        {(1ull << 53) - 1, -1},
        {(1ull << 62) - 1, -1},
        // Inside [2^49, 2^50), where 1/p and the products round worst.
        {(5ull << 47) + 1, 1},
        {(3ull << 48) + 1, 1},
        {(7ull << 47) + 1, 1}};
    for (const auto& [n, direction] : starts)
        for (uint64_t p : primes_from(n, 2, direction))
            primes.push_back(p);
    return primes;
}

// Each kernel against the reference walk, call after call, as the step uses
// it: every returned row and every accumulator must match.
void check_kernel(const kernel64_case& c) {
    std::mt19937_64 rng(20260419);
    for (uint64_t p : kernel_primes()) {
        if (p <= c.p_floor || p >= c.p_limit) continue;
        for (int trial = 0; trial < 6; trial++) {
            const uint32_t rows = 2 + static_cast<uint32_t>(rng() % 60);
            record_fixture f =
                make_record(rng, p, c.lanes, rows, trial % 2 == 0 ? 1ull << 32 : 1ull << 31);
            montgomery64_record m;
            montgomery64_init(&m, p);
            std::vector<uint64_t> table;
            std::vector<double> table_double;
            for (uint64_t t : f.powers) {
                table.push_back(montgomery64_to_form(t, &m));
                table_double.push_back(static_cast<double>(t));
            }
            std::vector<uint64_t> acc = f.a[rows - 1];
            int32_t v = static_cast<int32_t>(rows - 1);
            uint32_t calls = 0;
            do {
                const int32_t expected = reference_next(f, v);
                v = c.run(f, table, table_double, acc.data(), v);
                ASSERT_EQ(v, expected) << c.name << " p " << p << " trial " << trial;
                const uint32_t at = v < 0 ? 0 : static_cast<uint32_t>(v);
                for (uint32_t k = 0; k < c.lanes; k++)
                    ASSERT_EQ(acc[k], f.a[at][k]) << c.name << " p " << p << " lane " << k;
                calls++;
            } while (v >= 0);
            ASSERT_GT(calls, 1u); // the planted hits stopped the walk
        }
    }
}

} // namespace

TEST(LaneKernel64, EveryFormMatchesTheReferenceWalk) {
    for (const kernel64_case& c : kernel64_cases) {
        if (c.needs_avx2 && !has_avx2_fma()) {
            std::printf("skipping %s: no AVX2 and FMA here\n", c.name);
            continue;
        }
        SCOPED_TRACE(c.name);
        check_kernel(c);
    }
}

// A batch of lane starts under test: base^exponents[k] mod p for k < count.
struct powers_case {
    const char* name;
    uint64_t p_floor, p_limit; // p_floor < p < p_limit
    void (*run)(uint64_t* out, const uint32_t* exponents, uint32_t count, uint64_t base,
                uint64_t p);
};

// Under the rounding toward zero of a scope, as in the step.
void run_fma_powers(uint64_t* out, const uint32_t* exponents, uint32_t count, uint64_t base,
                    uint64_t p) {
    rounding_scope_record scope = {0, 0};
    open_rounding_scope(&scope);
    double_fma_record f;
    double_fma_init(&f, p);
    double_fma_powers_avx2(out, exponents, count, base, &f);
    close_rounding_scope(&scope);
}

// The squares by 128-bit products, as the kernel's operands.
void run_shoup_powers(uint64_t* out, const uint32_t* exponents, uint32_t count, uint64_t base,
                      uint64_t p) {
    shoup64_entry squares[32];
    uint64_t square = base;
    for (uint32_t i = 0; i < 32; i++) {
        squares[i] = reference_entry(square, p);
        square = reference_mulmod(square, square, p);
    }
    shoup64_powers_avx2(out, exponents, count, squares, p);
}

const powers_case powers_cases[] = {
    {"double_fma_powers", 0, double_fma_limit, run_fma_powers},
    {"shoup64_powers", 0, 1ull << 62, run_shoup_powers},
};

// Each batch against 128-bit powers: bases and exponents at their edges
// (0, 1, p - 1, 2^32 - 1, all bits set), counts up to the largest batch
// that leave a partial vector, a batch of small exponents only (its loop
// ends early), and the squares of values just below p.
TEST(LaneKernel64, BatchPowersMatchTheReference) {
    if (!has_avx2_fma()) {
        std::printf("skipping: no AVX2 and FMA here\n");
        return;
    }
    for (const powers_case& c : powers_cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(20261223);
        for (uint64_t p : kernel_primes()) {
            if (p <= c.p_floor || p >= c.p_limit) continue;
            const uint64_t bases[] = {1, 2, p - 1, p - 2, rng() % p, rng() % p};
            for (uint64_t base : bases) {
                std::vector<uint32_t> exponents = {0, 1, 2, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
                for (int i = 0; i < 27; i++)
                    exponents.push_back(static_cast<uint32_t>(rng()));
                for (uint32_t count : {33u, double_fma_batch}) {
                    exponents.resize(count, static_cast<uint32_t>(rng()));
                    std::vector<uint64_t> got(count);
                    c.run(got.data(), exponents.data(), count, base, p);
                    for (size_t k = 0; k < count; k++)
                        ASSERT_EQ(got[k], reference_powmod(base, exponents[k], p))
                            << "p " << p << " base " << base << " e " << exponents[k];
                }
                const uint32_t small[] = {3, 0, 5, 1, 2};
                uint64_t got[5];
                c.run(got, small, 5, base, p);
                for (size_t k = 0; k < 5; k++)
                    ASSERT_EQ(got[k], reference_powmod(base, small[k], p)) << "p " << p;
            }
            // Squares of p - k: quotients a*b/p just above an integer near p,
            // where the rounding errors of a form are largest.
            for (uint64_t k = 1; k <= 300; k++) {
                const uint32_t two = 2;
                uint64_t got = 0;
                c.run(&got, &two, 1, p - k, p);
                ASSERT_EQ(got, reference_mulmod(p - k, p - k, p)) << "p " << p << " k " << k;
            }
        }
    }
}

// The FMA form's table fill against 128-bit powers: every dense entry up
// to lmin and each ladder entry above it, for lmin below, at and past the
// first passes of its four chains, with and without a ladder.
TEST(LaneKernel64, FmaFillGivesTheReferenceTable) {
    if (!has_avx2_fma()) {
        std::printf("skipping: no AVX2 and FMA here\n");
        return;
    }
    std::mt19937_64 rng(20261225);
    for (uint64_t p : kernel_primes()) {
        if (p >= double_fma_limit) continue;
        for (uint32_t lmin : {0u, 3u, 4u, 15u, 16u, 19u, 61u}) {
            const uint32_t ladder[] = {0, 3 < lmin ? 3u : lmin, lmin, lmin / 2, 1 < lmin ? 1u : 0u};
            for (uint32_t llen : {0u, 5u}) {
                const uint64_t x = lmin % 2 == 0 ? p - 2 : 1 + rng() % (p - 1);
                std::vector<double> powers(2 * uint64_t{lmin} + 8, -1.0);
                powers[0] = static_cast<double>(x);
                double_fma_record f;
                double_fma_init(&f, p);
                double_fma_fill_powers_avx2(powers.data(), lmin, ladder, llen, &f);
                for (uint32_t g = 0; g <= lmin; g++)
                    ASSERT_EQ(powers[g], static_cast<double>(reference_powmod(x, g + 1, p)))
                        << "p " << p << " lmin " << lmin << " g " << g;
                for (uint32_t k = 0; k < llen; k++) {
                    const uint32_t g = lmin + 1 + ladder[k];
                    ASSERT_EQ(powers[g], static_cast<double>(reference_powmod(x, g + 1, p)))
                        << "p " << p << " ladder " << ladder[k];
                }
            }
        }
    }
}

#endif
