// The factors file: one appended line per factor, in the form -m selects.
// Normally the file is opened and closed for every line, and every step of
// the append (write, flush, close) is checked: the term is already marked
// eliminated when its line is written, so a line that may not have reached
// the file must stop the run before the next save drops the term from the
// sieve without a record of its factor.
//
// While a new sieve is built no save can happen, so the builder may hold
// the file: it is then opened at the first line, kept open with a large
// buffer, and flushed, synced and closed when the hold is released, before
// any sieve is written.  Every failure is the same fatal error either way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "factors/factors.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

constexpr size_t held_buffer_size = 1u << 20;

bool holding = false;
FILE* held_file = nullptr;
const char* held_path = nullptr;

// Ends any hold (the file it kept is given up) and the run.
[[noreturn]] void write_failed(const char* path) {
    holding = false;
    if (held_file != nullptr) std::fclose(held_file);
    held_file = nullptr;
    fatal("Could not write to factors file `%s'.", path);
}

int write_line(FILE* file, uint64_t p, const char* text) {
    return settings.multisieve ? std::fprintf(file, "(%s)%%" U64 "\n", text, p)
                               : std::fprintf(file, U64 " | %s\n", p, text);
}

} // namespace

// Appends the line of the factor p of the term text to the file at path;
// fatal when the file cannot be opened or the line may not have reached
// it.  During a hold the line may still be in the buffer on return.
void append_factor_line(const char* path, uint64_t p, const char* text) {
    if (holding) {
        if (held_file == nullptr) {
            held_file = open_data_file(path, "a", fatal);
            held_path = path;
            std::setvbuf(held_file, nullptr, _IOFBF, held_buffer_size);
        }
        if (write_line(held_file, p, text) < 0 || std::ferror(held_file) != 0)
            write_failed(held_path);
        return;
    }
    FILE* file = open_data_file(path, "a", fatal);
    bool failed = write_line(file, p, text) < 0 || std::fflush(file) != 0 || std::ferror(file) != 0;
    if (std::fclose(file) != 0) failed = true;
    if (failed) write_failed(path);
}

// From now until release_factors_file the factors file stays open and
// buffered.  Only while no sieve can be saved.
void hold_factors_file() {
    holding = true;
}

// Ends a hold: a file opened during it is flushed, synced (when it is a
// regular file; devices and pipes cannot be) and closed, fatal on any
// failure.  Nothing happens without a hold.
void release_factors_file() {
    holding = false;
    FILE* file = held_file;
    if (file == nullptr) return;
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    struct stat st;
    if (!failed && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && fsync(fileno(file)) != 0)
        failed = true;
    if (failed) write_failed(held_path);
    held_file = nullptr;
    if (std::fclose(file) != 0) write_failed(held_path);
}
