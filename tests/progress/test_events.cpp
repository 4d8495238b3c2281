// Events: slots and the pending flag, timer deadlines, the order in which
// process_events acts, and the signal dispositions of the start and stop
// events (in forked children, where a stop may end the process).
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_util.h"
#include "primes/primes.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

namespace {

class events : public ::testing::Test {
  protected:
    temp_cwd cwd;

    void SetUp() override {
        install_fatal_throw();
        reset_settings();
        reset_term_table();
        reset_events();
        // The driver's save: the output ABC file of -o.
        register_sieve_save([](int screen_level, uint64_t p) {
            return write_abc_file(screen_level, p, settings.output_file);
        });
        status_line_length = 0;
        log_file_name = nullptr;
        ASSERT_TRUE(enter_temp_dir(cwd));
        settings.checkpoint_file = "checkpoint.txt";
        settings.pmin = 100;
        settings.pmax = 1000;
        range_start = 100;
    }
    void TearDown() override {
        reset_events();
        if (!leave_temp_dir(cwd)) ADD_FAILURE() << "cannot return to " << cwd.saved;
        status_line_length = 0;
    }
};

struct child_result {
    int exit_status; // -1 when ended by a signal
    int term_signal;
    std::string out;
};

// Runs body in a forked child with standard output going to a file; body
// returns the child's exit status (0 when all its checks held).
template <typename body_function> child_result run_in_child(body_function body) {
    std::string out_path = "child.out";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(120);
        dup2(fd, 1);
        close(fd);
        int code = body();
        fflush(stdout);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    child_result r{-1, 0, read_file(out_path)};
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    return r;
}

void (*current_handler(int sig))(int) {
    struct sigaction action {};
    sigaction(sig, nullptr, &action);
    return action.sa_handler;
}

} // namespace

TEST_F(events, raise_and_take) {
    // Pending from the start: the start event.
    EXPECT_EQ(event_pending, 1);
    EXPECT_EQ(take_event(event_start), 1);
    EXPECT_EQ(take_event(event_start), 0);
    event_pending = 0;
    raise_event(event_save);
    EXPECT_EQ(event_pending, 1);
    EXPECT_EQ(take_event(event_save), 1);
    EXPECT_EQ(take_event(event_save), 0);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(event_flags[k], 0) << k;
}

TEST_F(events, on_signal_raises_only_its_slot) {
    struct row {
        int sig;
        int slot; // -1: no slot
    };
    const row rows[] = {
        {SIGINT, event_sigint},
        {SIGTERM, event_sigterm},
#if KV_BUILD_64
        {SIGHUP, event_sighup},
#else
        {SIGHUP, -1},
#endif
        {SIGUSR1, -1},
    };
    take_event(event_start);
    for (const row& r : rows) {
        event_pending = 0;
        on_signal(r.sig);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(take_event(k), k == r.slot ? 1 : 0) << r.sig << " slot " << k;
        EXPECT_EQ(event_pending, r.slot >= 0 ? 1 : 0) << r.sig;
    }
}

TEST_F(events, poll_timers_deadlines) {
    take_event(event_start);
    settings.save_interval = 300;
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    poll_timers();
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(take_event(event_save), 1);
    EXPECT_EQ(take_event(event_report), 1);
    EXPECT_GE(next_save_time, before + 300);
    EXPECT_LE(next_save_time, after + 300);
    EXPECT_GE(next_report_time, before + 60);
    EXPECT_LE(next_report_time, after + 60);
    poll_timers();
    EXPECT_EQ(take_event(event_save), 0);
    EXPECT_EQ(take_event(event_report), 0);
    // -s 0: a save at every poll, the report still once a minute.
    settings.save_interval = 0;
    next_save_time = 0;
    for (int i = 0; i < 3; i++) {
        poll_timers();
        EXPECT_EQ(take_event(event_save), 1);
        EXPECT_EQ(take_event(event_report), 0);
    }
}

// Intervals whose deadline passes 2^32 seconds (-s -1, or 41.6 to 71.6
// million minutes) mean no periodic save: one save at the first poll, then
// none, the deadline now + interval exactly.
TEST_F(events, huge_save_intervals_never_come_due) {
    take_event(event_start);
    const uint64_t intervals[] = {4294967295ull * 60, 71582788ull * 60, 41600000ull * 60,
                                  4294967295ull};
    for (uint64_t interval : intervals) {
        settings.save_interval = interval;
        next_save_time = 0;
        uint64_t before = static_cast<uint64_t>(std::time(nullptr));
        poll_timers();
        EXPECT_EQ(take_event(event_save), 1) << interval;
        take_event(event_report);
        EXPECT_GE(next_save_time, before + interval) << interval;
        for (int i = 0; i < 3; i++) {
            poll_timers();
            EXPECT_EQ(take_event(event_save), 0) << interval;
        }
        raise_event(event_timer_restart);
        process_events(101);
        EXPECT_GE(next_save_time, before + interval) << interval;
        poll_timers();
        EXPECT_EQ(take_event(event_save), 0) << interval;
    }
}

TEST_F(events, timer_restart_and_report_soon) {
    take_event(event_start);
    settings.save_interval = 120;
    primes_done += 7;
    raise_event(event_timer_restart);
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    process_events(555);
    EXPECT_EQ(rate_baseline.p, 555u);
    EXPECT_EQ(rate_baseline.primes_done, primes_done);
    EXPECT_GE(next_save_time, before + 120);
    EXPECT_GE(next_report_time, before + 60);

    // A factor on the screen brings the status line back at the next poll.
    raise_event(event_report_soon);
    process_events(557);
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_GE(next_report_time, before);
    EXPECT_LE(next_report_time, after);
    EXPECT_EQ(event_pending, 0);
    poll_timers();
    EXPECT_EQ(take_event(event_report), 1);
}

TEST_F(events, save_event_acts_only_in_the_main_run) {
    take_event(event_start);
    for (int phase = 0; phase <= 4; phase++) {
        run_phase = phase;
        std::remove("checkpoint.txt");
        raise_event(event_save);
        process_events(300);
        EXPECT_EQ(take_event(event_save), 0);
        if (phase <= 2)
            EXPECT_FALSE(file_exists("checkpoint.txt")) << phase;
        else
            EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=300,") << phase;
    }
}

TEST_F(events, report_comes_before_save_in_one_call) {
    take_event(event_start);
    run_phase = 3;
    factor_count = 0;
    rate_baseline = {100, primes_done, read_msecs() - 1000u};
    // The status line is printed while the checkpoint does not exist yet:
    // make the checkpoint path unwritable so the save shows itself by a warning.
    settings.checkpoint_file = "no-such-directory/checkpoint.txt";
    raise_event(event_save);
    raise_event(event_report);
    testing::internal::CaptureStdout();
    process_events(400);
    std::string out = testing::internal::GetCapturedStdout();
    size_t status = out.find("p=400, ");
    size_t warning = out.find("WARNING: Failed to open output file");
    ASSERT_NE(status, std::string::npos) << out;
    ASSERT_NE(warning, std::string::npos) << out;
    EXPECT_LT(status, warning);
}

TEST_F(events, start_event_catches_signals_and_keeps_ignored_ones) {
    // The program was started with SIGINT ignored.
    child_result r = run_in_child([] {
        std::signal(SIGINT, SIG_IGN);
        process_events(101);
        if (current_handler(SIGINT) != SIG_IGN) return 1;
        if (current_handler(SIGTERM) != on_signal) return 2;
#if KV_BUILD_64
        if (current_handler(SIGHUP) != on_signal) return 3;
#else
        if (current_handler(SIGHUP) != SIG_DFL) return 3;
#endif
        kill(getpid(), SIGINT);
        if (event_flags[event_sigint] != 0) return 4;
        kill(getpid(), SIGTERM);
        if (take_event(event_sigterm) != 1 || event_pending != 1) return 5;
        // A stop raised for the ignored signal re-raises it into the ignore
        // disposition, and the remaining events are still handled.
        run_phase = 3;
        rate_baseline.msecs = read_msecs() - 1000u;
        raise_event(event_sigint);
        raise_event(event_report);
        process_events(150);
        if (current_handler(SIGINT) != SIG_IGN) return 6;
        return 0;
    });
    EXPECT_EQ(r.exit_status, 0) << r.out;
    size_t stopped = r.out.find("kelvadra 1.3.5 stopped: at p=150 because SIGINT was received.\n");
    size_t status = r.out.find("p=150, ");
    EXPECT_NE(stopped, std::string::npos) << r.out;
    EXPECT_NE(status, std::string::npos) << r.out;
    EXPECT_LT(stopped, status);
    EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=150,");
}

TEST_F(events, sigterm_stops_before_sigint_and_ends_by_its_signal) {
    child_result r = run_in_child([] {
        run_phase = 3;
        process_events(101);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGTERM);
        if (event_pending != 1) return 1;
        process_events(150);
        return 2; // the re-raised SIGTERM should have ended the process
    });
    EXPECT_EQ(r.term_signal, SIGTERM) << r.out;
    EXPECT_NE(r.out.find("kelvadra 1.3.5 stopped: at p=150 because SIGTERM was received.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SIGINT"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=150,");
}

#if KV_BUILD_64
TEST_F(events, sighup_stops_the_64_bit_build) {
    child_result r = run_in_child([] {
        process_events(101);
        kill(getpid(), SIGHUP);
        process_events(222);
        return 2;
    });
    EXPECT_EQ(r.term_signal, SIGHUP) << r.out;
    EXPECT_NE(r.out.find("stopped: at p=222 because SIGHUP was received.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file("checkpoint.txt").substr(0, 9), "pmin=222,");
}
#endif
