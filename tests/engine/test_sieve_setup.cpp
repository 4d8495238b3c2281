// Sieve setup: lmin and the ladder list, the lane rows, the working-set
// size, the worker's powers table, and the prefetch choice with its timing
// trials on a worker of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/engine_fixture.h"
#include "common/test_util.h"
#include "engine/kernels/kernels.h"
#include "primes/primes.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

// Exponents from 1000 up whose successive differences are the gap indices
// plus one (every list holds a 0, so gmul is 1).
std::vector<uint32_t> exponents_with_gaps(const std::vector<uint32_t>& gaps) {
    std::vector<uint32_t> n = {1000};
    for (uint32_t g : gaps)
        n.push_back(n.back() + g + 1);
    return n;
}

std::vector<uint32_t> range_list(uint32_t lo, uint32_t hi) {
    std::vector<uint32_t> list;
    for (uint32_t g = lo; g <= hi; g++)
        list.push_back(g);
    return list;
}

std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void load_table(uint32_t base, const std::vector<uint32_t>& woodall,
                const std::vector<uint32_t>& cullen) {
    load_term_table(base, woodall, cullen);
}

bool aligned_64(const void* block) {
    return reinterpret_cast<uintptr_t>(block) % 64 == 0;
}

class sieve_setup_test : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        saved_l2 = l2_cache_kb;
    }
    void TearDown() override {
        release_sieve_tables(&tables);
        l2_cache_kb = saved_l2;
        reset_settings();
    }
    uint32_t saved_l2 = 0;
    sieve_tables_record tables{};
};

// lmin and the ladder list from the gap indices that occur, and a powers
// table that the fill makes right for every one of them.
TEST_F(sieve_setup_test, lmin_and_ladder_cover_every_gap) {
    struct lmin_case {
        const char* name;
        std::vector<uint32_t> woodall_gaps, cullen_gaps; // empty: sign not in use
        uint32_t gmax, lmin;
        std::vector<uint32_t> ladder;
    };
    const std::vector<uint32_t> six_zeros = {0, 0, 0, 0, 0, 0};
    const lmin_case cases[] = {
        {"0..20 and 100", {}, join(range_list(0, 20), {100}), 100, 51, {48}},
        {"same, split over the signs", range_list(0, 20), join(six_zeros, {100}), 100, 51, {48}},
        {"0..10: dense", range_list(0, 10), {}, 10, 10, {}},
        {"gmax 0", six_zeros, six_zeros, 0, 0, {}},
        {"gmax 7", {}, {0, 7, 3, 0, 0, 0}, 7, 7, {}},
        {"run from gmax/2", join(range_list(0, 30), {40}), {}, 40, 31, {8}},
        {"passes of four",
         join(join(range_list(0, 20), range_list(24, 31)), {40}),
         {},
         40,
         31,
         {8}},
        {"three ladder entries", join(range_list(0, 10), {30, 35, 40}), {}, 40, 23, {6, 11, 16}},
        {"too few above lmin", join(range_list(0, 10), {14}), {}, 14, 14, {}},
        {"eight above: ladder", join(range_list(0, 10), {19}), {}, 19, 11, {7}},
        {"seven above: dense", join(range_list(0, 10), {18}), {}, 18, 18, {}},
        {"0..12: dense to a multiple of four", range_list(0, 12), {}, 12, 12, {}},
    };
    for (const lmin_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> w, cu;
        if (!c.woodall_gaps.empty()) w = exponents_with_gaps(c.woodall_gaps);
        if (!c.cullen_gaps.empty()) cu = exponents_with_gaps(c.cullen_gaps);
        load_table(7, w, cu);
        ASSERT_EQ(terms.gmax, c.gmax);
        build_sieve_tables(&tables, portable_paths[1].lanes);
        EXPECT_EQ(tables.lmin, c.lmin);
        ASSERT_EQ(tables.llen, c.ladder.size());
        EXPECT_EQ(tables.ladder == nullptr, c.ladder.empty());
        for (size_t k = 0; k < c.ladder.size(); k++)
            EXPECT_EQ(tables.ladder[k], c.ladder[k]);
        if (!c.ladder.empty()) {
            EXPECT_TRUE(aligned_64(tables.ladder));
        }
        EXPECT_EQ(tables.powers_entries, c.gmax + 4);
        sieve_worker_record worker;
        open_sieve_worker(&worker, &portable_paths[1], &tables, nullptr, nullptr);
        EXPECT_TRUE(aligned_64(worker.powers));
        EXPECT_TRUE(aligned_64(worker.accumulators));

        // powers[g] = x^(g+1), x = 7^gmul mod p, for every gap index present.
        const uint64_t p = 1000003;
        begin_rounding();
        const modulus_record m = reciprocal_modulus(p);
        worker.powers[0] = powmod_reciprocal(terms.base, terms.gmul, &m);
        fill_powers_table(worker.powers, tables.lmin, tables.ladder, tables.llen, &m);
        end_rounding();
        uint64_t x = 1;
        for (uint32_t i = 0; i < terms.gmul; i++)
            x = x * terms.base % p;
        std::vector<uint64_t> expected(c.gmax + 1);
        uint64_t power = 1;
        for (uint32_t g = 0; g <= c.gmax; g++)
            expected[g] = power = power * x % p;
        for (int s = 0; s < 2; s++)
            for (uint32_t i = 0; terms.term_count[s] != 0 && i + 1 < terms.entry_count[s]; i++) {
                uint32_t g = terms.gaps[s][i];
                EXPECT_EQ(static_cast<uint64_t>(worker.powers[g]), expected[g])
                    << "gap index " << g;
            }
        close_sieve_worker(&worker);
        release_sieve_tables(&tables);
    }
}

// The verbose level 2 line of the setup; nothing below level 2.
TEST_F(sieve_setup_test, verbose_line_names_gmax_gmul_lmin_llen) {
    for (int verbose : {1, 2}) {
        load_table(2, {}, exponents_with_gaps(join(range_list(0, 20), {100})));
        settings.verbose = verbose;
        testing::internal::CaptureStdout();
        build_sieve_tables(&tables, portable_paths[0].lanes);
        std::string out = testing::internal::GetCapturedStdout();
        release_sieve_tables(&tables);
        if (verbose == 2)
            EXPECT_NE(out.find("gmax=100,gmul=1,lmin=51,llen=1\n"), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
}

// Lane j of row r holds entry r + j*u; the last entry's gap slot holds 0;
// the top entry_count mod K entries stay out.  Working set = powers table
// plus, per sign, the lane rows and the K accumulators that walk them.
TEST_F(sieve_setup_test, lane_records_interleave_the_entries) {
    for (const code_path_record& path : portable_paths) {
        const uint32_t k = path.lanes;
        for (uint32_t extra : {0u, 1u, k - 1}) {
            const uint32_t woodall_count = 3 * k + extra;
            std::vector<uint32_t> woodall, cullen;
            for (uint32_t i = 0; i < woodall_count; i++)
                woodall.push_back(10 + 5 * i + i % 3);
            for (uint32_t i = 0; i < 3 * k + 1; i++)
                cullen.push_back(7 + 3 * i * i);
            for (int signs = 0; signs < 2; signs++) {
                SCOPED_TRACE("K=" + std::to_string(k) + " extra=" + std::to_string(extra) +
                             (signs ? " Woodall only" : " both signs"));
                load_table(3, woodall, signs ? std::vector<uint32_t>{} : cullen);
                build_sieve_tables(&tables, path.lanes);
                uint64_t working_set = (uint64_t{terms.gmax} + 4) * 8;
                for (int s = 0; s < 2; s++) {
                    if (terms.term_count[s] == 0) {
                        EXPECT_EQ(tables.lane_rows[s], nullptr);
                        continue;
                    }
                    const uint32_t m = terms.entry_count[s];
                    const uint32_t u = m / k;
                    ASSERT_EQ(tables.rows[s], u);
                    const uint32_t* rows = tables.lane_rows[s];
                    EXPECT_TRUE(aligned_64(rows));
                    for (uint32_t r = 0; r < u; r++) {
                        const uint32_t* row = lane_row(rows, k, r);
                        for (uint32_t j = 0; j < k; j++) {
                            uint32_t i = r + j * u;
                            EXPECT_EQ(row[j], terms.exponents[s][i])
                                << "row " << r << " lane " << j;
                            EXPECT_EQ(row[k + j], i == m - 1 ? 0u : terms.gaps[s][i])
                                << "row " << r << " lane " << j;
                        }
                    }
                    working_set += (uint64_t{u} + 1) * 8 * k;
                }
                EXPECT_EQ(tables.working_set_bytes, working_set);
                release_sieve_tables(&tables);
            }
        }
    }
}

// ---- Prefetch choice -------------------------------------------------------

// One timed step of the spy path: its prime (seen by the path's fill,
// called once per step) and the kernel calls it made.
struct step_call {
    uint64_t p;
    int plain_calls;
    int prefetch_calls;
};
std::vector<step_call> step_calls;

void spy_fill(int64_t* powers, uint32_t lmin, const uint32_t* ladder, uint32_t llen,
              const modulus_record* m) {
    step_calls.push_back({m->p, 0, 0});
    fill_powers_table(powers, lmin, ladder, llen, m);
}
int32_t spy_plain(int64_t* accumulators, const uint32_t* rows, const int64_t* powers, int32_t v,
                  const modulus_record* m) {
    step_calls.back().plain_calls++;
    return lane_kernel_portable_4(accumulators, rows, powers, v, m);
}
int32_t spy_prefetch(int64_t* accumulators, const uint32_t* rows, const int64_t* powers, int32_t v,
                     const modulus_record* m) {
    step_calls.back().prefetch_calls++;
    return lane_kernel_portable_4(accumulators, rows, powers, v, m);
}
const code_path_record spy_path = {9,
                                   "spy",
                                   "",
                                   "",
                                   4,
                                   spy_plain,
                                   spy_prefetch,
                                   powmod_reciprocal,
                                   spy_fill,
                                   nullptr,
                                   sieve_step_reciprocal,
                                   runs_everywhere,
                                   nullptr,
                                   runs_everywhere};

// Runs choose_prefetch on the spy path; returns the screen output.
std::string choose_with_spy(const sieve_tables_record* tables) {
    step_calls.clear();
    testing::internal::CaptureStdout();
    choose_prefetch(tables, &spy_path);
    return testing::internal::GetCapturedStdout();
}

// One sign of 10000 evenly spaced entries and one gap of index 1000: the
// working set is (1000 + 4) * 8 + 2500 * 32 + 4 * 8 = 88064 bytes.
void load_working_set_example(sieve_tables_record* tables) {
    std::vector<uint32_t> cullen;
    for (uint32_t i = 0; i < 9999; i++)
        cullen.push_back(100 + i);
    cullen.push_back(100 + 9998 + 1001);
    load_table(2, {}, cullen);
    ASSERT_EQ(terms.gmax, 1000u);
    release_sieve_tables(tables);
    build_sieve_tables(tables, spy_path.lanes);
    ASSERT_EQ(tables->working_set_bytes, 88064u);
}

// A choice given by option stays, whatever the tables: no timing, no lines.
TEST_F(sieve_setup_test, forced_prefetch_choice_is_kept) {
    load_working_set_example(&tables);
    l2_cache_kb = 1;
    for (int forced : {-1, 1}) {
        settings.prefetch_choice = forced;
        settings.verbose = 2;
        EXPECT_EQ(choose_with_spy(&tables), "");
        EXPECT_EQ(settings.prefetch_choice, forced);
        EXPECT_TRUE(step_calls.empty());
    }
}

// Tables that fit in L2 with 1024 bytes to spare: never, without timing;
// the bound itself counts as fitting.
TEST_F(sieve_setup_test, tables_that_fit_in_l2_are_not_timed) {
    struct fit_case {
        uint32_t l2_kb;
        bool timed;
    } cases[] = {{256, false}, {87, false}, {86, true}, {64, true}};
    // 88064 + 1024 = 89088 = 87 KiB exactly.
    for (const fit_case& c : cases) {
        SCOPED_TRACE("L2 " + std::to_string(c.l2_kb) + " KiB");
        load_working_set_example(&tables);
        l2_cache_kb = c.l2_kb;
        settings.prefetch_choice = 0;
        settings.verbose = 2;
        std::string out = choose_with_spy(&tables);
        EXPECT_EQ(step_calls.empty(), !c.timed);
        EXPECT_EQ(out.find("Best time") != std::string::npos, c.timed) << out;
        if (!c.timed) {
            EXPECT_EQ(settings.prefetch_choice, -1);
        }
    }
}

// The timing: ten timing values twice (warm-up, timed) with the plain
// kernel, then twice with the prefetching one, on a worker whose hits are
// discarded; the faster variant is kept and nothing is recorded.
TEST_F(sieve_setup_test, timing_runs_both_variants_as_trials) {
    load_working_set_example(&tables);
    l2_cache_kb = 64;
    settings.prefetch_choice = 0;
    settings.verbose = 2;
    std::string out = choose_with_spy(&tables);

    ASSERT_EQ(step_calls.size(), 40u);
    for (size_t i = 0; i < step_calls.size(); i++) {
        EXPECT_EQ(step_calls[i].p, timing_values[i % 10]) << i;
        EXPECT_GT(i < 20 ? step_calls[i].plain_calls : step_calls[i].prefetch_calls, 0) << i;
        EXPECT_EQ(i < 20 ? step_calls[i].prefetch_calls : step_calls[i].plain_calls, 0) << i;
    }

    unsigned long long without = 0, with = 0;
    size_t first = out.find("Best time without software prefetch: ");
    size_t second = out.find("Best time with software prefetch: ");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    ASSERT_EQ(
        std::sscanf(out.c_str() + first, "Best time without software prefetch: %llu.\n", &without),
        1);
    ASSERT_EQ(std::sscanf(out.c_str() + second, "Best time with software prefetch: %llu.\n", &with),
              1);
    EXPECT_EQ(settings.prefetch_choice, with < without ? 1 : -1);

    EXPECT_EQ(factor_count, 0u);
    for (uint32_t j = 0; j < terms.entry_count[1]; j++)
        EXPECT_FALSE(test_bit(terms.eliminated[1], j));

    // Settled: a second call leaves the choice alone and times nothing.
    int settled = settings.prefetch_choice;
    EXPECT_EQ(choose_with_spy(&tables), "");
    EXPECT_EQ(settings.prefetch_choice, settled);
    EXPECT_TRUE(step_calls.empty());
}

} // namespace
