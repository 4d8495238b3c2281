// Shared part of the libFuzzer targets: each input is written to a file in a
// private temporary directory and handed to the real reader, with fatal
// errors turned into an exception that ends the one input, files the reader
// left open closed again, and the screen output silenced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown by the fatal_exit hook: a fatal error ends the input, not the fuzzer.
struct fuzz_fatal {
    int status;
};

// Once per process: silences standard output (and the option parser's own
// complaints), installs the throwing fatal_exit hook, makes the temporary
// directory and remembers the processor affinity.
void fuzz_init();

// Path of a file name inside the temporary directory.
std::string fuzz_path(const char* name);

// Writes the bytes to path, replacing any earlier content.
void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);
// The whole content of path ("" when it cannot be read).
std::string fuzz_read_file(const std::string& path);

// Runs one step of an input: true when it returned, false when it ended in
// a fatal error.  Streams the step opened and did not close are closed after
// it (a fatal error leaves the reader's file open), and the affinity is put
// back (-A binds the process while the options are parsed).
bool fuzz_run(void (*step)(void* context), void* context);

// A harness invariant that failed: the message goes to the error stream and
// the process aborts, which libFuzzer reports as a crash with this input.
[[noreturn]] void fuzz_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) fuzz_fail(__VA_ARGS__);                                                  \
    } while (0)

// Frees the term table's arrays and empties it (reset_term_table alone
// leaves them allocated, which would grow without bound over millions of
// inputs).
void fuzz_clear_term_table();
