// Signals sent to a running sieve: SIGINT, SIGTERM and (x86-64 build)
// SIGHUP stop it after a final report and save at the prime about to be
// sieved, and the process ends by that signal; a signal the program was
// started with ignored stays ignored.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "support/build_config.h"

namespace {

// A sieve of 600 terms n*3^n+-1 that takes minutes over the long range.
void write_signal_sieve(const std::string& dir) {
    write_file(dir + "/sieve.txt", two_sign_sieve(3, 2000, 2300));
}

const std::vector<std::string> long_run = {"-i", "sieve.txt", "-o", "out.txt",   "-q",
                                           "-p", "1000000",   "-P", "2000000000"};

// The run has printed its start report; give it a moment to reach its
// first prime, where signals start to be caught.
bool wait_until_sieving(const std::string& dir) {
    if (!wait_for_text(dir + "/kelvadra.log", "started:")) return false;
    usleep(300000);
    return true;
}

} // namespace

TEST(signals, stop_saves_at_the_prime_and_ends_by_the_signal) {
    struct row {
        int sig;
        const char* reason; // null: the build does not catch it
    };
    const row rows[] = {
        {SIGINT, "SIGINT was received"},
        {SIGTERM, "SIGTERM was received"},
#if KV_BUILD_64
        {SIGHUP, "SIGHUP was received"},
#else
        {SIGHUP, nullptr},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sig);
        std::string dir = make_temp_dir();
        write_signal_sieve(dir);
        running_program program = start_program(dir, long_run);
        ASSERT_TRUE(wait_until_sieving(dir));
        kill(program.pid, r.sig);
        run_result result = wait_program(program, 60);
        EXPECT_EQ(result.term_signal, r.sig) << result.out;
        if (r.reason == nullptr) {
            // Not caught: the default action, without a stop report.
            EXPECT_EQ(result.out.find("stopped:"), std::string::npos) << result.out;
            EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
            remove_temp_dir(dir);
            continue;
        }
        std::smatch m;
        const std::regex stopped(std::string("kelvadra 1\\.3\\.5 stopped: at p=([0-9]+) because ") +
                                 r.reason + "\\.\n");
        ASSERT_TRUE(std::regex_search(result.out, m, stopped)) << result.out;
        std::string p = m[1];
        unsigned long long prime = std::stoull(p);
        EXPECT_GT(prime, 1000000u);
        EXPECT_LT(prime, 2000000000u);
        EXPECT_NE(
            read_file(dir + "/kelvadra.log").find("stopped: at p=" + p + " because " + r.reason),
            std::string::npos);
        EXPECT_EQ(read_file(dir + "/checkpoint.txt").substr(0, 6 + p.size()), "pmin=" + p + ",");
        std::string out = read_file(dir + "/out.txt");
        EXPECT_EQ(out.substr(0, out.find('\n')),
                  "ABC $a*3^$a$b // Sieved to " + p + " with kelvadra");
        remove_temp_dir(dir);
    }
}

TEST(signals, sigint_ignored_at_start_stays_ignored) {
    std::string dir = make_temp_dir();
    write_signal_sieve(dir);
    std::string command = "trap '' INT; exec '" + std::string(KELVADRA_PROGRAM) + "'";
    for (const std::string& a : long_run)
        command += " " + a;
    std::string out_path = dir + "/run.out";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool sieving = wait_until_sieving(dir);
    kill(pid, SIGINT);
    usleep(500000);
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Still running: stop it the ordinary way.
    kill(pid, SIGTERM);
    if (done == 0) waitpid(pid, &status, 0);
    std::string out = read_file(out_path);
    EXPECT_TRUE(sieving) << out;
    EXPECT_EQ(done, 0) << "SIGINT ended the program:\n" << out;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << out;
    EXPECT_EQ(out.find("SIGINT"), std::string::npos) << out;
    EXPECT_NE(out.find("because SIGTERM was received."), std::string::npos) << out;
    remove_temp_dir(dir);
}
