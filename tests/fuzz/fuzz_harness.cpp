// Shared part of the libFuzzer targets (see fuzz_harness.h).
//
// Streams are tracked through the linker's symbol wrapping (-Wl,--wrap=fopen
// and --wrap=fclose on every fuzz target): while an input runs, every stream
// the program opens is remembered, and whatever a fatal error left open is
// closed after the input, so neither descriptors nor stream buffers pile up
// over millions of inputs.  Streams of libFuzzer itself are never touched:
// they are opened outside an input.  A descriptor still open after that
// (one the program opened without fopen and never closed) fails the input.
#include "fuzz_harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "run/settings.h"
#include "support/support.h"
#include "terms/term_table.h"

extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" int __real_fclose(FILE* file);

namespace {

bool tracking = false;
std::vector<FILE*> open_streams;
std::string temp_dir;
cpu_set_t start_affinity;
bool have_affinity = false;

[[noreturn]] void throw_fatal(int status) {
    throw fuzz_fatal{status};
}

void remove_temp_dir() {
    if (temp_dir.empty()) return;
    std::string command = "rm -rf '" + temp_dir + "'";
    if (std::system(command.c_str()) != 0) {
        // Left behind; the next run makes a new one.
    }
}

} // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
    FILE* file = __real_fopen(path, mode);
    if (file != nullptr && tracking) open_streams.push_back(file);
    return file;
}

extern "C" int __wrap_fclose(FILE* file) {
    auto found = std::find(open_streams.begin(), open_streams.end(), file);
    if (found != open_streams.end()) open_streams.erase(found);
    return __real_fclose(file);
}

void fuzz_init() {
    static bool done = false;
    if (done) return;
    done = true;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz_fail("cannot silence stdout");
    opterr = 0;
    fatal_exit = throw_fatal;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvadra-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) fuzz_fail("mkdtemp failed: %s", std::strerror(errno));
    temp_dir = buffer.data();
    std::atexit(remove_temp_dir);
    have_affinity = sched_getaffinity(0, sizeof start_affinity, &start_affinity) == 0;
}

std::string fuzz_path(const char* name) {
    return temp_dir + "/" + name;
}

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fuzz_fail("cannot create %s: %s", path.c_str(), std::strerror(errno));
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fuzz_fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string fuzz_read_file(const std::string& path) {
    std::string content;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return content;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(n));
    close(fd);
    return content;
}

namespace {

// The lowest descriptor number free now: a descriptor the step left open
// raises it.
int lowest_free_descriptor() {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) fuzz_fail("cannot open /dev/null: %s", std::strerror(errno));
    close(fd);
    return fd;
}

} // namespace

bool fuzz_run(void (*step)(void* context), void* context) {
    int free_before = lowest_free_descriptor();
    bool returned = true;
    tracking = true;
    try {
        step(context);
    } catch (const fuzz_fatal&) {
        returned = false;
    }
    tracking = false;
    while (!open_streams.empty()) {
        FILE* file = open_streams.back();
        open_streams.pop_back();
        __real_fclose(file);
    }
    int free_after = lowest_free_descriptor();
    FUZZ_CHECK(free_after == free_before, "descriptor %d left open by the input", free_before);
    if (have_affinity) sched_setaffinity(0, sizeof start_affinity, &start_affinity);
    return returned;
}

void fuzz_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("FUZZ CHECK FAILED: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

void fuzz_clear_term_table() {
    for (int s = 0; s < 2; s++) {
        std::free(terms.exponents[s]);
        std::free(terms.eliminated[s]);
        std::free(terms.gaps[s]);
    }
    reset_term_table();
}
