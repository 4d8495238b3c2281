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

// Line-buffers standard output (also to a file or a pipe); before any output.
void make_output_line_buffered();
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

// Largest block the wrappers hand out: the tables' sizes and indexes are
// 32-bit.  A larger request fails as an allocation failure.
constexpr uint64_t max_block_bytes = 0xFFFFFFFFu;

// Every wrapper names what the block is for (label): a heap that cannot
// serve the request ends the run with "Failed to allocate %u Kb for %s."
// with the size asked for.  Callers never see a null block.
[[noreturn]] void allocation_failed(uint64_t bytes, const char* label);
void* alloc_or_exit(uint64_t size, const char* label);
void* realloc_or_exit(void* block, uint64_t size, const char* label);
// Block whose address is a multiple of alignment (a power of two); the heap
// address sits in the pointer slot just below.  Release with aligned_release.
void* aligned_alloc_or_exit(uint32_t alignment, uint64_t size, const char* label);
void aligned_release(void* block);

// ---- Text files ------------------------------------------------------------

typedef void (*failure_reporter)(const char* format, ...);

// Lines read from the data file most recently opened by open_data_file
// (64 bits: a sieve file may hold more than 2^31 lines).
extern uint64_t line_counter;
// Shared line buffer of read_data_line (lines of more than 255 characters
// are read in pieces, each counted as a line).
extern char line_buffer[256];

FILE* open_data_file(const char* path, const char* mode, failure_reporter reporter);
void close_data_file(FILE* file, const char* path);
// Next significant line (not blank, not a # comment) from its first
// non-blank character, line end included; null at end of file or error.
// Leading blanks are skipped across the pieces of a long line; the rest of
// a line longer than the buffer is skipped.  Warns once per file, naming
// it, when the last line has no line feed (a file cut short).
char* read_data_line(FILE* file);
// As read_data_line, but each further piece of a line longer than the
// buffer is returned as well, with data_piece_continues set, so that a
// caller can bound how much it reads of a line that never ends.
char* read_data_piece(FILE* file);
// Set by read_data_piece when the text returned continues the line before.
extern bool data_piece_continues;
[[noreturn]] void report_line_error(const char* message, const char* path);

// ---- Whole-file replacement --------------------------------------------------
// A file that must never be left cut (output sieve, checkpoint, work file) is
// written to a temporary file beside the final target of its symbolic links,
// every write checked, flushed, fsync'ed, closed and renamed over that
// target.  Until the rename the previous file stays as it was.  A target that
// is not a regular file (device, FIFO, socket) is written in place; so is an
// existing writable target beside which no temporary file can be created
// (with one warning per target).

enum replacement_kind {
    replace_by_rename, // a temporary file renamed over the final target
    write_in_place,    // the regular target itself, cut to the new length
    write_special      // a device, FIFO or socket, written as it is
};

struct replacement_file {
    FILE* file;       // the stream to write
    char* temp_path;  // the temporary file's name (heap), or null
    char* final_path; // the target after its symbolic links (heap)
    const char* path; // the target as named
    replacement_kind kind;
};

// Opens the file to write for path.  On failure reports "Failed to open
// output file `path'." through reporter (when not null) and returns false.
bool begin_replacement(replacement_file* r, const char* path, failure_reporter reporter);
// Checks the stream, flushes, fsyncs, closes and renames over the target.
// Returns false (temporary removed, target unchanged unless written in
// place) on any failure; the caller reports it.
bool finish_replacement(replacement_file* r);
// Drops the temporary file without touching the target.
void abandon_replacement(replacement_file* r);

// The name path ends at once the symbolic links of its last component are
// followed (a dangling chain gives the missing name).  Heap string.
char* final_link_target(const char* path);
// "<target>.tmp-<pid>" beside target, the name part cut short when the
// whole would pass the directory's name limit.  Heap string.
char* temp_file_name(const char* target, long pid);
// Removes target's temporary files whose process no longer exists.
void remove_stale_temp_files(const char* target);
// Removes what path names (through its links) only when it is a regular
// file, and the temporary files dead processes left beside it.
void remove_regular_file(const char* path);
// ---- File identity and run locks ---------------------------------------------

// Canonical absolute name of path's final target (links followed), also for
// a file not yet created; a heap string (free()).
char* resolve_file_name(const char* path);
// True when two names reach one file (device and inode, or for files not
// yet created the resolved names).
bool same_file(const char* a, const char* b);

enum { run_lock_taken = 0, run_lock_busy = 1, run_lock_not_needed = 2 };
// Holds an advisory lock that marks the file at path as in use by this
// process until it ends (a companion ".NAME.lock" beside the target):
// run_lock_busy when another process holds it.
int take_run_lock(const char* path);
// Removes the companions and drops the locks (at exit and before a stop
// signal is raised again).
void release_run_locks();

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
int has_avx2();
int is_amd();
int has_prefetch();
int has_avx2_fma();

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
