// Shared helpers of the test executables: fatal errors turned into
// exceptions, fresh temporary directories (also as the working directory),
// files, directory listings and text searches, and running the real
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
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

// A fresh temporary directory made the working directory, and the working
// directory to go back to.
struct temp_cwd {
    std::string dir;
    std::string saved;
};
// Makes cwd.dir and changes into it; false when the current directory
// cannot be read or the change fails.
bool enter_temp_dir(temp_cwd& cwd);
// Changes back to cwd.saved and removes cwd.dir; false when the change back
// fails.
bool leave_temp_dir(temp_cwd& cwd);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// The names in dir, sorted, without "." and ".."; none when dir cannot be
// opened.
std::vector<std::string> directory_names(const std::string& dir);

// Polls the file at path until it holds text; false after timeout_ms.
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms = 30000);

// Names and contents of the files in dir, sorted by name, without the log
// file kelvadra.log and the output files of start_program.
std::vector<std::pair<std::string, std::string>> directory_contents(const std::string& dir);

// An ABC sieve of both signs, "ABC $a*B^$a$b" and the header tail given
// (" // Sieved to ..." or nothing), with the lines "n +1" and "n -1" for
// first <= n < end.
std::string two_sign_sieve(unsigned base, unsigned first, unsigned end,
                           const std::string& header_tail = "");

bool contains(const std::string& text, const std::string& part);
bool ends_with(const std::string& text, const std::string& tail);
// Occurrences of part in text that do not overlap.
size_t count_of(const std::string& text, const std::string& part);
// The lines of text, each without its newline.
std::set<std::string> line_set(const std::string& text);

// Makes file permissions bind this process and the programs it starts,
// also as root (which then runs without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH until end_file_permissions); false when that is
// impossible here, and nothing was changed.
bool enforce_file_permissions();
void end_file_permissions();
// Called in a started program's process before it is executed: while
// permissions are enforced, the program is run without the capabilities.
void carry_file_permissions_into_child();

// True when path names a character device (/dev/full, /dev/zero), not a
// plain file that stands in its place.
bool is_character_device(const std::string& path);

// Result of running the program.
struct run_result {
    int exit_status; // exit status, or -1 when ended by a signal
    int term_signal; // signal that ended it, 0 when it exited
    std::string out; // standard output
    std::string err; // standard error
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
// In a child process: replaces it by the program under test with args.
[[noreturn]] void exec_program(const std::vector<std::string>& args);
run_result wait_program(running_program& program, int timeout_seconds = 120);

// Starts args in dir up to `times` times, each time sending sig once the
// log says "started:" and a pseudo-random pause of first_ms .. last_ms has
// passed; a stop by SIGINT or SIGTERM must report the signal and leave a
// checkpoint.  Ends early when a run completes before the signal (status
// 0 expected).  Returns the number of runs the signal ended.
int interrupt_runs(const std::string& dir, const std::vector<std::string>& args, int sig,
                   std::mt19937& random, int first_ms, int last_ms, int times = 3);

// The settings and sign selection that the driver leaves before it builds
// a new sieve for -B -b base -n nmin -N nmax -P pmax (signs: 0 = -W,
// 1 = -C, 2 = both).
void set_new_sieve(uint32_t base, uint32_t nmin, uint32_t nmax, uint64_t pmax, int signs);
