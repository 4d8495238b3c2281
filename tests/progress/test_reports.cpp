// Status line, start and stop reports, and the rate and estimate
// calculations behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <regex>
#include <string>

#include "common/test_util.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

class reports : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        reset_events();
        // The driver's save: the output ABC file of -o.
        register_sieve_save([](int screen_level, uint64_t p) {
            return write_abc_file(screen_level, p, settings.output_file);
        });
        status_toggle = 0;
        status_line_length = 0;
        log_file_name = nullptr;
        settings.pmin = 100;
        settings.pmax = 200;
        range_start = 100;
        start_time = std::time(nullptr) - 100;
    }
    void TearDown() override {
        log_file_name = nullptr;
        status_line_length = 0;
        set_cpu_secs(0);
        set_elapsed_secs(0);
    }
};

std::string status(uint64_t p, uint32_t p_rate, uint32_t primes_rate) {
    status_line_length = 0;
    testing::internal::CaptureStdout();
    print_status(p, p_rate, primes_rate);
    return testing::internal::GetCapturedStdout();
}

// The completion estimate for a run that is half done after (now - start)
// seconds, for either of two calendar seconds around the call.
bool is_half_done_estimate(const std::string& field, std::time_t before, std::time_t after) {
    for (std::time_t now = before; now <= after; now++) {
        std::time_t when = start_time + 2 * (now - start_time);
        std::tm local{};
        localtime_r(&when, &local);
        char text[32];
        std::strftime(text, sizeof text, "ETA %d %b %H:%M", &local);
        if (field == text) return true;
    }
    return false;
}

} // namespace

TEST_F(reports, status_line_alternates_seconds_per_factor_and_estimate) {
    factor_count = 2;
    // Seconds per factor: (150 - 100) / 2 factors / 5 per second.
    EXPECT_EQ(status(150, 5, 9), "p=150, 5 p/sec, 2 factors, 50.0% done, 5 sec/factor\r");
    std::time_t before = std::time(nullptr);
    std::string second = status(150, 5, 9);
    std::time_t after = std::time(nullptr);
    const std::string head = "p=150, 5 p/sec, 2 factors, 50.0% done, ";
    ASSERT_EQ(second.substr(0, head.size()), head);
    EXPECT_TRUE(is_half_done_estimate(second.substr(head.size(), second.size() - head.size() - 1),
                                      before, after))
        << second;
    EXPECT_EQ(status(150, 5, 9), "p=150, 5 p/sec, 2 factors, 50.0% done, 5 sec/factor\r");
}

TEST_F(reports, status_line_fields) {
    struct row {
        uint32_t factors;
        int report_primes;
        uint64_t p;
        uint32_t p_rate;
        uint32_t primes_rate;
        const char* expected; // with the last field when it is not an estimate
    };
    const row rows[] = {
        {1, 0, 160, 3, 7, "p=160, 3 p/sec, 1 factor, 60.0% done, 20 sec/factor\r"},
        {1, 1, 160, 3, 7, "p=160, 7 primes/sec, 1 factor, 60.0% done, 20 sec/factor\r"},
        // p = pmin: the estimate is due but empty.
        {0, 0, 100, 0, 0, "p=100, 0 p/sec, 0 factors, 0.0% done, \r"},
        {5, 0, 100, 0, 0, "p=100, 0 p/sec, 5 factors, 0.0% done, \r"},
        // A whole second per p-step gives a zero quotient, still shown.
        {3, 0, 101, 1, 1, "p=101, 1 p/sec, 3 factors, 1.0% done, 0 sec/factor\r"},
    };
    for (const row& r : rows) {
        status_toggle = 0;
        factor_count = r.factors;
        settings.report_primes = r.report_primes;
        EXPECT_EQ(status(r.p, r.p_rate, r.primes_rate), r.expected);
    }
}

TEST_F(reports, estimate_without_factors_or_rate) {
    // No factors yet, or no p-progress per second: every line is an estimate.
    const std::regex estimate(
        "p=150, [0-9]+ p/sec, [0-9]+ factors?, 50\\.0% done, ETA [0-9]{2} [A-Za-z]{3} "
        "[0-9]{2}:[0-9]{2}\r");
    factor_count = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(std::regex_match(status(150, 5, 5), estimate));
    factor_count = 4;
    status_toggle = 0;
    EXPECT_TRUE(std::regex_match(status(150, 0, 5), estimate));
}

TEST_F(reports, after_resume_percentage_uses_range_start_and_estimate_this_run) {
    // The whole range is 100..200; this run resumed at 150 and is at 175.
    settings.pmin = 150;
    factor_count = 0;
    std::time_t before = std::time(nullptr);
    std::string line = status(175, 1, 1);
    std::time_t after = std::time(nullptr);
    const std::string head = "p=175, 1 p/sec, 0 factors, 75.0% done, ";
    ASSERT_EQ(line.substr(0, head.size()), head);
    EXPECT_TRUE(is_half_done_estimate(line.substr(head.size(), line.size() - head.size() - 1),
                                      before, after))
        << line;
}

TEST_F(reports, report_progress_same_millisecond_prints_nothing) {
    std::string out;
    bool held = false;
    uint32_t before = 0;
    for (int attempt = 0; attempt < 1000 && !held; attempt++) {
        rate_baseline = {120, primes_done, 0};
        before = read_msecs();
        rate_baseline.msecs = before;
        testing::internal::CaptureStdout();
        report_progress(150);
        out = testing::internal::GetCapturedStdout();
        // The call's own reading lies between the two.
        held = read_msecs() == before;
    }
    ASSERT_TRUE(held) << "the millisecond clock never held still";
    EXPECT_EQ(out, "");
    EXPECT_EQ(rate_baseline.p, 120u);
    EXPECT_EQ(rate_baseline.msecs, before);
}

TEST_F(reports, report_progress_rates_and_baseline) {
    settings.report_primes = 1;
    uint32_t now = read_msecs();
    // 4000 primes over 2 seconds (the baseline is 2000 ms back, across the
    // 32-bit wrap when the clock happens to be low).
    rate_baseline = {110, primes_done - 4000u, now - 2000u};
    testing::internal::CaptureStdout();
    report_progress(150);
    std::string out = testing::internal::GetCapturedStdout();
    std::smatch m;
    const std::regex rate_pattern("^p=150, ([0-9]+) primes/sec, ");
    ASSERT_TRUE(std::regex_search(out, m, rate_pattern)) << out;
    unsigned long rate = std::stoul(m[1]);
    EXPECT_GE(rate, 1900u);
    EXPECT_LE(rate, 2000u);
    EXPECT_EQ(rate_baseline.p, 150u);
    EXPECT_EQ(rate_baseline.primes_done, primes_done);
    EXPECT_NE(rate_baseline.msecs, now - 2000u);
}

TEST_F(reports, expected_factors_and_fraction_done) {
    EXPECT_DOUBLE_EQ(expected_factors(100, 10, 100), 50.0);
    EXPECT_DOUBLE_EQ(expected_factors(8, 2, 256), 7.0);
    // A range starting at 0 or 1 expects every term, never an infinity.
    EXPECT_DOUBLE_EQ(expected_factors(100, 0, 1000), 100.0);
    EXPECT_DOUBLE_EQ(expected_factors(100, 1, 1000), 100.0);
    EXPECT_TRUE(std::isfinite(expected_factors(100, 2, 1)));
    EXPECT_DOUBLE_EQ(fraction_done(150), 0.5);
    EXPECT_DOUBLE_EQ(fraction_done(200), 1.0);
}

TEST_F(reports, report_start_lines) {
    settings.nmin = 5;
    settings.nmax = 9;
    terms.term_count[0] = 30;
    terms.term_count[1] = 70;
    range_start = 10;
    settings.pmin = 10;
    settings.pmax = 100;
    testing::internal::CaptureStdout();
    report_start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvadra 1.3.5 started: 5 <= n <= 9, 10 <= p <= 100\n");
    settings.verbose = 1;
    start_time = 0;
    testing::internal::CaptureStdout();
    report_start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Expecting to find factors for about 50.00 terms.\n"
              "kelvadra 1.3.5 started: 5 <= n <= 9, 10 <= p <= 100\n");
    EXPECT_LE(std::abs(static_cast<double>(std::time(nullptr) - start_time)), 1.0);
}

TEST_F(reports, report_stop_saves_logs_and_zeroes_clocks) {
    temp_cwd cwd;
    ASSERT_TRUE(enter_temp_dir(cwd));
    log_file_name = "kelvadra.log";
    settings.checkpoint_file = "checkpoint.txt";
    terms.term_count[1] = 10;
    struct row {
        int verbose;
        uint32_t factors;
        uint64_t p;
        bool checkpoint_left;
        const char* screen; // pattern: the elapsed time may have moved on
    };
    const row rows[] = {
        {0, 1, 150, true, "kelvadra 1\\.3\\.5 stopped: at p=150 because SIGINT was received\\.\n"},
        {1, 1, 150, true,
         "kelvadra 1\\.3\\.5 stopped: at p=150 because SIGINT was received\\.\n"
         "Found factors for 1 term in 1000\\.[0-9]{3} sec\\. \\(expected about 0\\.81\\)\n"},
        {1, 2, 200, false,
         "kelvadra 1\\.3\\.5 stopped: at p=200 because range is complete\\.\n"
         "Found factors for 2 terms in 1000\\.[0-9]{3} sec\\. \\(expected about 1\\.31\\)\n"},
    };
    for (const row& r : rows) {
        write_file("checkpoint.txt", "old\n");
        std::remove("kelvadra.log");
        settings.verbose = r.verbose;
        factor_count = r.factors;
        set_elapsed_secs(1000);
        set_cpu_secs(500);
        const char* reason = r.p < settings.pmax ? "SIGINT was received" : "range is complete";
        testing::internal::CaptureStdout();
        report_stop(reason, r.p);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_match(out, std::regex(r.screen))) << out;
        // The found-factors line is logged even when not shown.
        EXPECT_NE(read_file("kelvadra.log").find("Found factors for"), std::string::npos);
        EXPECT_EQ(file_exists("checkpoint.txt"), r.checkpoint_left);
        if (r.checkpoint_left) {
            EXPECT_EQ(read_file("checkpoint.txt").substr(0, 31), "pmin=150,factor_count=1,cpu_sec");
        }
        EXPECT_LT(read_elapsed_secs(), 1.0);
        EXPECT_LT(read_cpu_secs(), 1.0);
    }
    ASSERT_TRUE(leave_temp_dir(cwd));
}

// A sieve that could not be saved keeps the previous checkpoint, at a stop
// and at a save event: the checkpoint must never be ahead of the saved sieve,
// which a run continuing that sieve file would otherwise skip primes for.
TEST_F(reports, unsaved_sieve_keeps_previous_checkpoint) {
    temp_cwd cwd;
    ASSERT_TRUE(enter_temp_dir(cwd));
    settings.checkpoint_file = "checkpoint.txt";
    settings.output_file = "missing-directory/sieve.txt";
    terms.base = 2;
    terms.term_count[1] = 1;

    write_file("checkpoint.txt",
               "pmin=120,factor_count=0,cpu_secs=0.000,frac_done=0.200000,elapsed_secs=0.000\n");
    testing::internal::CaptureStdout();
    report_stop("SIGINT was received", 150);
    std::string out = testing::internal::GetCapturedStdout();
    // The skipped checkpoint is said in a warning after the failed save's.
    EXPECT_NE(out.find("WARNING: Failed to open output file `missing-directory/sieve.txt'.\n"
                       "WARNING: The checkpoint `checkpoint.txt' was not advanced to p=150: the "
                       "output sieve was not saved.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=120,");

    run_phase = 3;
    raise_event(event_save);
    testing::internal::CaptureStdout();
    process_events(160);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Failed to open output file `missing-directory/sieve.txt'.\n"
              "WARNING: The checkpoint `checkpoint.txt' was not advanced to p=160: the output "
              "sieve was not saved.\n");
    EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=120,");

    // Once the sieve can be written again, the checkpoint follows it.
    settings.output_file = "sieve.txt";
    raise_event(event_save);
    testing::internal::CaptureStdout();
    process_events(170);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=170,");
    EXPECT_EQ(read_file("sieve.txt").substr(0, 35), "ABC $a*2^$a+1 // Sieved to 170 with");

    ASSERT_TRUE(leave_temp_dir(cwd));
}
