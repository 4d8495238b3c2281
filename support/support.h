// Support subsystem: screen and log output, warnings and fatal errors,
// allocation wrappers, the shared text-file functions, the scanf-style
// pattern matcher of the file formats, whole-file replacement through a
// temporary file, and tuning to the host processor (cpuid, caches,
// priority, affinity).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "support/build_config.h"

// ---- Screen and log output -------------------------------------------------

// Log file name; null until the run driver derives it.  While null nothing
// is written to any log file.
extern const char* log_file_name;
// Characters of the transient status line now on the screen, 0 when none.
extern int status_line_length;

// Prints a kept line (keep != 0, ends with a line feed) or a transient status
// line (keep == 0, cut to 80 characters, ends with a carriage return).
void report_line(int keep, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends "stamp prefix message" to the log file; echoes to the screen when echo != 0.
void write_log_entry(int echo, const char* prefix, const char* message);
void log_line(int echo, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The process-ending path of fatal (exit by default).  Tests and fuzz
// targets replace it with one that throws, so a fatal error ends one case.
// It must not return.
extern void (*fatal_exit)(int status);

// The "%s" of a counted noun ("term%s"): empty for exactly one, else "s".
inline const char* plural(uint64_t count) {
    return count == 1 ? "" : "s";
}

// ---- Memory ----------------------------------------------------------------

void* alloc_or_exit(uint32_t size);
void* realloc_or_exit(void* block, uint32_t size);
// Block whose address is a multiple of alignment (a power of two); the heap
// address sits in the pointer slot just below.  Release with aligned_release.
void* aligned_alloc_or_exit(uint32_t alignment, uint32_t size);
void aligned_release(void* block);
// bytes as a size for the wrappers above, which take 32-bit sizes: a block
// of 4 GiB or more cannot be allocated through them, and asking for one is
// fatal with `failure` (the message the wrapper itself would give).
uint32_t allocation_size_32(uint64_t bytes, const char* failure);

// ---- Text files ------------------------------------------------------------

typedef void (*failure_reporter)(const char* format, ...);

// Lines read from the data file most recently opened by open_data_file.
extern int line_counter;
// Shared line buffer of read_data_line (lines of more than 255 characters
// are read in pieces, each counted as a line).
extern char line_buffer[256];

FILE* open_data_file(const char* path, const char* mode, failure_reporter reporter);
void close_data_file(FILE* file, const char* path);
// Next significant line (not blank, not a # comment) from its first
// non-blank character, line end included; null at end of file or error.
char* read_data_line(FILE* file);
[[noreturn]] void report_line_error(const char* message, const char* path);

// ---- Whole-file replacement --------------------------------------------------
// A file that must never be left cut (output sieve, checkpoint, work file) is
// written to a temporary file in the same directory, every write checked,
// flushed, fsync'ed, closed and renamed over the target.  Until the rename
// the previous file stays as it was.

struct replacement_file {
    FILE* file;       // the temporary file, open for writing
    char* temp_path;  // its name (heap)
    const char* path; // the target
};

// Opens the temporary file for path.  On failure reports "Failed to open
// output file `path'." through reporter (when not null) and returns false.
bool begin_replacement(replacement_file* r, const char* path, failure_reporter reporter);
// Checks the stream, flushes, fsyncs, closes and renames over the target.
// Returns false (temporary removed, target unchanged) on any failure; the
// caller reports it.
bool finish_replacement(replacement_file* r);
// Drops the temporary file without touching the target.
void abandon_replacement(replacement_file* r);

// ---- Scanf-style patterns of the file formats ---------------------------------
// A blank in a pattern matches any run of white space (also none); %c takes
// one character; %u (unsigned 32-bit), %d (signed 32-bit) and %I64u
// (unsigned 64-bit) read a decimal number after optional white space and
// fail on overflow; %lf reads a floating number into a double; %*f skips
// one; %*[set] and %*[^set] skip a non-empty run of the set (ranges such as
// 0-9 allowed);
// %% matches a percent sign; %* before a conversion suppresses assignment.
// Returns the number of assigned fields, or -1 when the text ended before
// the first conversion (as scanf's EOF).  Never reads past the text's end.
int scan_pattern(const char* text, const char* pattern, ...);

// ---- Host tuning -----------------------------------------------------------

struct cpu_registers {
    uint32_t eax, ebx, ecx, edx;
};

// Source of cpuid results; the real instruction by default, replaceable by tests.
extern void (*cpuid_source)(uint32_t leaf, cpu_registers* out);
cpu_registers cpu_identify(uint32_t leaf);
int has_sse2();
int is_amd();
int has_prefetch();

// Final cache sizes in KiB, set once by find_cache_sizes.
extern uint32_t l1_cache_kb;
extern uint32_t l2_cache_kb;
// Sizes from -l and -L in KiB (0 = not given).  Prints the cache line when verbose.
// Detects the cache sizes, -l and -L (nonzero) overriding; with verbose >= 1
// prints the cache line.
void find_cache_sizes(uint32_t l1_given, uint32_t l2_given, int verbose);
void set_priority(int level);
void set_affinity(int32_t cpu);
// CPUs in the calling thread's affinity mask (at least 1).
uint32_t available_cpu_count();
