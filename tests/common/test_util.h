// Shared helpers of the test executables: fatal errors turned into
// exceptions, captured standard output, fresh temporary directories, and
// running the real program.
#pragma once

#include <string>
#include <vector>

// Thrown by the fatal_exit hook that install_fatal_throw sets.
struct fatal_error {
    int status;
};

// Makes fatal() throw fatal_error instead of ending the process.
void install_fatal_throw();

// A fresh empty directory under the system temporary directory; removed
// with its contents by remove_temp_dir.
std::string make_temp_dir();
void remove_temp_dir(const std::string& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Result of running the program.
struct run_result {
    int exit_status;  // exit status, or -1 when ended by a signal
    int term_signal;  // signal that ended it, 0 when it exited
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the program under test (KELVADRA_PROGRAM) with args in dir, with
// standard input from /dev/null.  timeout_seconds kills it with SIGKILL.
run_result run_program(const std::string& dir, const std::vector<std::string>& args,
                       int timeout_seconds = 120);

// A program started in the background (for signal tests).
struct running_program {
    int pid;
    std::string out_path;
    std::string err_path;
};
running_program start_program(const std::string& dir, const std::vector<std::string>& args);
run_result wait_program(running_program& program, int timeout_seconds = 120);
