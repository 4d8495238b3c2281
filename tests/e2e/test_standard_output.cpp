// Standard output that is not a terminal: a pipe whose reader goes away
// (`kelvadra ... | head -3') stops the run with its final save, as SIGTERM
// does, and the process then ends by SIGPIPE; output to a file is written
// line by line, so what was printed survives a kill.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"

namespace {

// 600 terms n*3^n+-1: factors come many times a second from p = 10^6 on,
// and the whole range would take minutes.
void write_output_sieve(const std::string& dir) {
    write_file(dir + "/sieve.txt", two_sign_sieve(3, 2000, 2300));
}

const std::vector<std::string> long_run = {"-i", "sieve.txt", "-o", "out.txt",
                                           "-p", "1000000",   "-P", "2000000000"};

// Starts the program in dir with its standard output into the write end of
// a pipe; returns the pid and the read end in *reader.
pid_t start_into_pipe(const std::string& dir, int* reader) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        if (in < 0) _exit(127);
        dup2(in, 0);
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        exec_program(long_run);
    }
    close(ends[1]);
    *reader = ends[0];
    return pid;
}

// Reads from fd until count line feeds have come; false at end of input.
bool read_lines(int fd, int count, std::string* text) {
    char c;
    while (count > 0) {
        if (read(fd, &c, 1) != 1) return false;
        *text += c;
        if (c == '\n') count--;
    }
    return true;
}

} // namespace

TEST(standard_output, closed_pipe_stops_with_a_final_save_and_ends_by_sigpipe) {
    std::string dir = make_temp_dir();
    write_output_sieve(dir);
    int reader = -1;
    pid_t pid = start_into_pipe(dir, &reader);
    ASSERT_GT(pid, 0);
    std::string head;
    bool three = read_lines(reader, 3, &head);
    // As `head -3' does: the reader goes away, the program goes on printing.
    close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(three) << head;
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);

    std::smatch m;
    std::string log = read_file(dir + "/kelvadra.log");
    const std::regex stopped("stopped: at p=([0-9]+) because standard output was closed\\.\n");
    ASSERT_TRUE(std::regex_search(log, m, stopped)) << log;
    std::string p = m[1];
    EXPECT_GT(std::stoull(p), 1000000u);
    EXPECT_EQ(read_file(dir + "/checkpoint.txt").substr(0, 6 + p.size()), "pmin=" + p + ",");
    std::string out = read_file(dir + "/out.txt");
    EXPECT_EQ(out.substr(0, out.find('\n')), "ABC $a*3^$a$b // Sieved to " + p + " with kelvadra");
    remove_temp_dir(dir);
}

TEST(standard_output, lines_reach_a_file_as_they_are_printed) {
    std::string dir = make_temp_dir();
    write_output_sieve(dir);
    running_program program = start_program(dir, long_run);
    // A factor line is printed after it is appended to the factors file,
    // and before the next factor is: with two lines on file the first is out.
    for (int waited = 0; count_of(read_file(dir + "/factors.txt"), "\n") < 2; waited++) {
        ASSERT_LT(waited, 6000) << "no two factors within 30 seconds";
        usleep(5000);
    }
    kill(program.pid, SIGKILL);
    std::string first_factor = read_file(dir + "/factors.txt");
    first_factor = first_factor.substr(0, first_factor.find('\n') + 1);
    run_result killed = wait_program(program, 60);
    ASSERT_EQ(killed.term_signal, SIGKILL);
    EXPECT_TRUE(contains(killed.out, "kelvadra 1.3.5 -- A sieve for Generalised Cullen/Woodall "
                                     "numbers n*b^n+/-1.\nCompiled with SMALL_P option for "
                                     "sieving 2 < p < n_max.\n"))
        << killed.out;
    EXPECT_TRUE(contains(killed.out, "Read 600 terms n*3^n+/-1 from ABC file `sieve.txt'.\n"))
        << killed.out;
    EXPECT_TRUE(contains(killed.out, first_factor)) << killed.out;
    remove_temp_dir(dir);
}
