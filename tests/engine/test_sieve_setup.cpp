// Sieve setup: lmin and the ladder list, the lane records, the working-set
// size, and the prefetch choice with its timing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "common/portable_paths.h"
#include "engine/engine.h"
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
    reset_settings();
    reset_term_table();
    settings.quiet = 1;
    settings.factors_file = nullptr;
    settings.dummy_limit = 1u << 30; // no dummies: the gaps stay as given
    terms.base = base;
    terms.sign_enabled[0] = !woodall.empty();
    terms.sign_enabled[1] = !cullen.empty();
    for (uint32_t n : woodall)
        add_term(n, -1);
    for (uint32_t n : cullen)
        add_term(n, +1);
    finish_term_table();
    factor_count = 0;
}

bool aligned_64(const void* block) {
    return reinterpret_cast<uintptr_t>(block) % 64 == 0;
}

class sieve_setup_test : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        saved_l2 = l2_cache_kb;
        tuning_trial = 0;
    }
    void TearDown() override {
        release_sieve_tables();
        l2_cache_kb = saved_l2;
        reset_settings();
        tuning_trial = 0;
    }
    uint32_t saved_l2 = 0;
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
        build_sieve_tables(&portable_paths[1]);
        EXPECT_EQ(sieve_tables.lmin, c.lmin);
        ASSERT_EQ(sieve_tables.llen, c.ladder.size());
        EXPECT_EQ(sieve_tables.ladder == nullptr, c.ladder.empty());
        for (size_t k = 0; k < c.ladder.size(); k++)
            EXPECT_EQ(sieve_tables.ladder[k], c.ladder[k]);
        if (!c.ladder.empty()) {
            EXPECT_TRUE(aligned_64(sieve_tables.ladder));
        }
        EXPECT_TRUE(aligned_64(sieve_tables.powers));

        // powers[g] = x^(g+1), x = 7^gmul mod p, for every gap index present.
        const uint64_t p = 1000003;
        mod_begin(p);
        sieve_tables.powers[0] = powmod(terms.base, terms.gmul, p);
        fill_powers_table(sieve_tables.powers, sieve_tables.lmin, sieve_tables.ladder,
                          sieve_tables.llen, p);
        mod_end();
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
                EXPECT_EQ(static_cast<uint64_t>(sieve_tables.powers[g]), expected[g])
                    << "gap index " << g;
            }
        release_sieve_tables();
    }
}

// The verbose level 2 line of the setup; nothing below level 2.
TEST_F(sieve_setup_test, verbose_line_names_gmax_gmul_lmin_llen) {
    for (int verbose : {1, 2}) {
        load_table(2, {}, exponents_with_gaps(join(range_list(0, 20), {100})));
        settings.verbose = verbose;
        testing::internal::CaptureStdout();
        build_sieve_tables(&portable_paths[0]);
        std::string out = testing::internal::GetCapturedStdout();
        release_sieve_tables();
        if (verbose == 2)
            EXPECT_NE(out.find("gmax=100,gmul=1,lmin=51,llen=1\n"), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
}

// Lane j of row r holds entry r + j*u; the last entry's gap slot holds 0;
// the top entry_count mod K entries stay out.  Working set = powers table
// plus the lane records.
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
                build_sieve_tables(&path);
                uint64_t working_set = (uint64_t{terms.gmax} + 4) * 8;
                for (int s = 0; s < 2; s++) {
                    if (terms.term_count[s] == 0) {
                        EXPECT_EQ(sieve_tables.lane_record[s], nullptr);
                        continue;
                    }
                    const uint32_t m = terms.entry_count[s];
                    const uint32_t u = m / k;
                    ASSERT_EQ(sieve_tables.rows[s], u);
                    const int64_t* record = sieve_tables.lane_record[s];
                    EXPECT_TRUE(aligned_64(record));
                    for (uint32_t r = 0; r < u; r++) {
                        const uint32_t* row = lane_row(record, k, r);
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
                EXPECT_EQ(sieve_tables.working_set_bytes, working_set);
                release_sieve_tables();
            }
        }
    }
}

// ---- Prefetch choice -------------------------------------------------------

struct step_call {
    uint64_t p;
    int prefetch_choice;
    int tuning_trial;
};
std::vector<step_call> step_calls;
int plain_calls_with_prefetch = 0; // plain kernel while prefetch chosen: wrong
int prefetch_calls_without = 0;    // prefetching kernel while not chosen: wrong
int prefetch_calls = 0;

int32_t spy_plain(const int64_t* powers, int64_t* record, int32_t v, uint64_t p) {
    if (settings.prefetch_choice > 0) plain_calls_with_prefetch++;
    return lane_kernel_portable_4(powers, record, v, p);
}
int32_t spy_prefetch(const int64_t* powers, int64_t* record, int32_t v, uint64_t p) {
    if (settings.prefetch_choice <= 0) prefetch_calls_without++;
    prefetch_calls++;
    return lane_kernel_portable_4(powers, record, v, p);
}
void spy_step(uint64_t p);
const code_path_record spy_path = {
    "", 4, spy_plain, spy_prefetch, powmod, fill_powers_table, spy_step, nullptr};
void spy_step(uint64_t p) {
    step_calls.push_back({p, settings.prefetch_choice, tuning_trial});
    sieve_step_on_path(&spy_path, p);
}

// Runs choose_prefetch on the spy path; returns the screen output.
std::string choose_with_spy() {
    step_calls.clear();
    plain_calls_with_prefetch = prefetch_calls_without = prefetch_calls = 0;
    testing::internal::CaptureStdout();
    choose_prefetch(&spy_path);
    return testing::internal::GetCapturedStdout();
}

// One sign of 10000 evenly spaced entries and one gap of index 1000: the
// working set is (1000 + 4) * 8 + (2500 + 1) * 32 = 88064 bytes.
void load_working_set_example() {
    std::vector<uint32_t> cullen;
    for (uint32_t i = 0; i < 9999; i++)
        cullen.push_back(100 + i);
    cullen.push_back(100 + 9998 + 1001);
    load_table(2, {}, cullen);
    ASSERT_EQ(terms.gmax, 1000u);
    build_sieve_tables(&spy_path);
    ASSERT_EQ(sieve_tables.working_set_bytes, 88064u);
}

// A choice given by option stays, whatever the tables: no timing, no lines.
TEST_F(sieve_setup_test, forced_prefetch_choice_is_kept) {
    load_working_set_example();
    l2_cache_kb = 1;
    for (int forced : {-1, 1}) {
        settings.prefetch_choice = forced;
        settings.verbose = 2;
        EXPECT_EQ(choose_with_spy(), "");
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
        load_working_set_example();
        l2_cache_kb = c.l2_kb;
        settings.prefetch_choice = 0;
        settings.verbose = 2;
        std::string out = choose_with_spy();
        EXPECT_EQ(step_calls.empty(), !c.timed);
        EXPECT_EQ(out.find("Best time") != std::string::npos, c.timed) << out;
        if (!c.timed) {
            EXPECT_EQ(settings.prefetch_choice, -1);
        }
        release_sieve_tables();
    }
}

// The timing: ten timing values twice (warm-up, timed) without prefetch,
// then twice with it, all as tuning trials; the faster variant is kept and
// nothing is recorded.
TEST_F(sieve_setup_test, timing_runs_both_variants_as_trials) {
    load_working_set_example();
    l2_cache_kb = 64;
    settings.prefetch_choice = 0;
    settings.verbose = 2;
    std::string out = choose_with_spy();

    ASSERT_EQ(step_calls.size(), 40u);
    for (size_t i = 0; i < step_calls.size(); i++) {
        EXPECT_EQ(step_calls[i].p, timing_values[i % 10]) << i;
        EXPECT_EQ(step_calls[i].prefetch_choice, i < 20 ? 0 : 1) << i;
        EXPECT_EQ(step_calls[i].tuning_trial, 1) << i;
    }
    EXPECT_EQ(tuning_trial, 0);
    EXPECT_EQ(plain_calls_with_prefetch, 0);
    EXPECT_EQ(prefetch_calls_without, 0);
    EXPECT_GT(prefetch_calls, 0);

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
    EXPECT_EQ(choose_with_spy(), "");
    EXPECT_EQ(settings.prefetch_choice, settled);
    EXPECT_TRUE(step_calls.empty());
}

// The build's records: lane counts, both kernels, the chosen path.
TEST_F(sieve_setup_test, code_path_records_of_the_build) {
#if KV_BUILD_64
    EXPECT_STREQ(code_paths[1].verbose_fragment, "Intel code path, ");
    EXPECT_EQ(code_paths[1].lanes, 4u);
    EXPECT_STREQ(code_paths[2].verbose_fragment, "AMD code path, ");
    EXPECT_EQ(code_paths[2].lanes, 6u);
#else
    EXPECT_STREQ(code_paths[1].verbose_fragment, "");
    EXPECT_EQ(code_paths[1].lanes, 2u);
    EXPECT_STREQ(code_paths[2].verbose_fragment, "SSE2 code path, ");
    EXPECT_EQ(code_paths[2].lanes, 4u);
#endif
    for (int i = 1; i <= 2; i++) {
        const code_path_record& path = code_paths[i];
        EXPECT_TRUE(path.kernel && path.kernel_prefetch && path.powmod && path.fill_powers_table &&
                    path.sieve_step && path.run_sieve)
            << "path " << i;
        EXPECT_GE(build_min_terms, path.lanes);
    }
    for (int choice : {0, 1, 2}) {
        settings.code_path = choice;
        EXPECT_EQ(chosen_code_path(), &code_paths[choice == 2 ? 2 : 1]);
    }
}

} // namespace
