// Shared helpers of the test executables (see test_util.h).
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

// Gives tests scratch directories, file helpers and control over child processes. start_program
// forks and runs the program with its output sent to files, and wait_program reaps it, then reads
// and deletes those files; run_program chains the two, and interrupt_runs repeats start, signal
// and wait. Once install_fatal_throw has run, a call through fatal_exit throws fatal_error
// instead, so a test can catch it.
[[noreturn]] static void throw_fatal(int status) {
    throw fatal_error{status};
}

void install_fatal_throw() {
    fatal_exit = throw_fatal;
}

std::string make_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, hence the writable,
    // null-terminated copy below.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvadra-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    return std::string(buffer.data());
}

void remove_temp_dir(const std::string& dir) {
    // rm -rf runs only on a path carrying the prefix from make_temp_dir; an empty or unrelated
    // path is ignored.
    if (dir.empty() || dir.find("kelvadra-test-") == std::string::npos) return;
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
        // Left behind in the temporary directory; nothing else to do.
    }
}

bool enter_temp_dir(temp_cwd& cwd) {
    // With a null buffer getcwd allocates the result itself, so it is freed after the copy.
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) return false;
    cwd.saved = current;
    free(current);
    cwd.dir = make_temp_dir();
    return chdir(cwd.dir.c_str()) == 0;
}

bool leave_temp_dir(temp_cwd& cwd) {
    // The process steps out before the directory is deleted, so it is not left in a removed one.
    // Removal is attempted even when the way back fails, and only the latter is reported.
    bool back = !cwd.saved.empty() && chdir(cwd.saved.c_str()) == 0;
    remove_temp_dir(cwd.dir);
    return back;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as empty text, which lets wait_for_text poll for a file
    // that does not exist yet.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Leaves out the log and, by the prefix test rfind(".run", 0), the capture files of start_program,
// so that comparisons see the remaining files only.
std::vector<std::pair<std::string, std::string>> directory_contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : directory_names(dir))
        if (name != "kelvadra.log" && name.rfind(".run", 0) != 0)
            files.emplace_back(name, read_file(dir + "/" + name));
    return files;
}

std::string two_sign_sieve(unsigned base, unsigned first, unsigned end,
                           const std::string& header_tail) {
    std::string text = "ABC $a*" + std::to_string(base) + "^$a$b" + header_tail + "\n";
    for (unsigned n = first; n < end; n++)
        text += std::to_string(n) + " +1\n" + std::to_string(n) + " -1\n";
    return text;
}

bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms) {
    // Only the sleeps are counted, so the real wait can exceed timeout_ms; a timeout of 12 reads
    // the file at counts 0, 5 and 10.
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (contains(read_file(path), text)) return true;
        usleep(5000);
    }
    return false;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". part must not be empty, or the search
// position would never advance.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        count++;
    return count;
}

std::set<std::string> line_set(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

running_program start_program(const std::string& dir, const std::vector<std::string>& args) {
    running_program program;
    static int serial = 0;
    // Process id and serial keep the captures of programs running in one directory apart.
    std::string stem = dir + "/.run" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    program.out_path = stem + ".out";
    program.err_path = stem + ".err";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The output paths are opened after this chdir, so dir has to be absolute. Set-up failures
        // in the child leave through _exit, which skips the exit handlers inherited from the test
        // process, and show up as exit status 127.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(program.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(program.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The bounding set takes effect at exec, so the drop has to come before it.
        carry_file_permissions_into_child();
        exec_program(args);
    }
    program.pid = pid;
    return program;
}

void exec_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string name = KELVADRA_PROGRAM;
    argv.push_back(name.data());
    // execv wants writable char pointers. The copies are complete before any pointer is taken, so
    // no reallocation can invalidate argv.
    std::vector<std::string> copies(args);
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(name.c_str(), argv.data());
    _exit(127);
}

// Polls with WNOHANG so that the timeout can be enforced. A child killed by a signal keeps
// exit_status -1, while a normal exit keeps term_signal 0; a run that times out normally reports
// SIGKILL.
run_result wait_program(running_program& program, int timeout_seconds) {
    run_result result{-1, 0, "", ""};
    int status = 0;
    int waited_ms = 0;
    for (;;) {
        pid_t done = waitpid(program.pid, &status, WNOHANG);
        if (done == program.pid) break;
        if (done < 0 && errno != EINTR) break;
        if (waited_ms >= timeout_seconds * 1000) {
            kill(program.pid, SIGKILL);
            // This wait blocks until the killed child is reaped, so its output is final before it
            // is read.
            waitpid(program.pid, &status, 0);
            break;
        }
        usleep(2000);
        waited_ms += 2;
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    result.out = read_file(program.out_path);
    result.err = read_file(program.err_path);
    unlink(program.out_path.c_str());
    unlink(program.err_path.c_str());
    return result;
}

run_result run_program(const std::string& dir, const std::vector<std::string>& args,
                       int timeout_seconds) {
    running_program program = start_program(dir, args);
    return wait_program(program, timeout_seconds);
}

void set_new_sieve(uint32_t base, uint32_t nmin, uint32_t nmax, uint64_t pmax, int signs) {
    settings.base = base;
    settings.nmin = nmin;
    settings.nmax = nmax;
    settings.pmin = 3;
    settings.pmax = pmax;
    // signs 0 enables only index 0, signs 1 only index 1, and another value such as 2 enables
    // both.
    terms.sign_enabled[0] = signs != 1;
    terms.sign_enabled[1] = signs != 0;
}

int interrupt_runs(const std::string& dir, const std::vector<std::string>& args, int sig,
                   std::mt19937& random, int first_ms, int last_ms, int times) {
    std::uniform_int_distribution<int> after_ms(first_ms, last_ms);
    int stops = 0;
    for (int i = 0; i < times; i++) {
        running_program program = start_program(dir, args);
        // The signal is timed from the program's own "started:" line, so slow process start-up
        // does not use up the random delay.
        EXPECT_TRUE(wait_for_text(dir + "/kelvadra.log", "started:"));
        usleep(static_cast<useconds_t>(after_ms(random)) * 1000);
        // The child has not been reaped yet, so its pid cannot have been reused even if it already
        // finished.
        kill(program.pid, sig);
        run_result stopped = wait_program(program, 60);
        // The run ended before the signal could stop it: it must have succeeded, and the loop ends
        // without counting it.
        if (stopped.term_signal != sig) {
            EXPECT_EQ(stopped.exit_status, 0) << stopped.out;
            break;
        }
        stops++;
        // SIGKILL cannot be caught, so neither a message nor a checkpoint can be demanded after
        // it.
        if (sig != SIGKILL) {
            EXPECT_TRUE(contains(stopped.out, "was received.")) << stopped.out;
            EXPECT_TRUE(file_exists(dir + "/checkpoint.txt"));
        }
        // The log's "started:" of the next run must be a new one.
        unlink((dir + "/kelvadra.log").c_str());
    }
    return stops;
}
