// Start-up of a run: the banner, the names of the per-process files (log,
// checkpoint, factors, work; a uid is inserted before the extension), the
// number of sieve threads, the choice of the code path by the processor (each code path record says
// whether it is the processor's default), and the check that a prime range
// fits the arithmetic of the small-prime build.
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "run/settings.h"
#include "support/support.h"

#define KV_STRINGIFY_TEXT(x) #x
#define KV_STRINGIFY(x) KV_STRINGIFY_TEXT(x)

#if defined(__clang__)
#define KV_COMPILER_TEXT                                                                           \
    "clang " KV_STRINGIFY(__clang_major__) "." KV_STRINGIFY(__clang_minor__) "." KV_STRINGIFY(     \
        __clang_patchlevel__)
#elif defined(__GNUC__)
#define KV_COMPILER_TEXT                                                                           \
    "GCC " KV_STRINGIFY(__GNUC__) "." KV_STRINGIFY(__GNUC_MINOR__) "." KV_STRINGIFY(               \
        __GNUC_PATCHLEVEL__)
#else
#define KV_COMPILER_TEXT "an unknown compiler"
#endif

// Prints the banner; with verbose level 1 or more also the build line.
void print_banner() {
    report_line(1, "%s -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.",
                program_version_text);
    report_line(1, KV_BANNER_RANGE_LINE);
    if (settings.verbose >= 1)
        report_line(1, "Compiled on %s with %s.", __DATE__, KV_COMPILER_TEXT);
}

// "base-uid.extension" with a uid, else "base.extension", in a block of
// exactly its length plus the terminator; the name lives until the end.
char* per_process_file_name(const char* base, const char* extension, const char* uid) {
    size_t length = std::strlen(base) + std::strlen(extension) + 1;
    if (uid) length += std::strlen(uid) + 1;
    char* name = static_cast<char*>(alloc_or_exit(uint64_t{length} + 1, "file name"));
    if (uid)
        std::snprintf(name, length + 1, "%s-%s.%s", base, uid, extension);
    else
        std::snprintf(name, length + 1, "%s.%s", base, extension);
    return name;
}

// Derives the log file name (from here on messages are also logged), then
// gives the checkpoint, factors and work files their defaults where no
// option named them.
void name_per_process_files() {
    log_file_name = per_process_file_name("kelvadra", "log", settings.uid);
    if (!settings.checkpoint_file)
        settings.checkpoint_file = per_process_file_name("checkpoint", "txt", settings.uid);
    if (!settings.factors_file)
        settings.factors_file = per_process_file_name("factors", "txt", settings.uid);
    if (!settings.work_file)
        settings.work_file = per_process_file_name("work", "txt", settings.uid);
}

// -t 0 asks for one sieve thread per CPU the process may run on (after
// any -A, which has already narrowed the mask).
void choose_thread_count() {
    if (settings.threads == 0) settings.threads = available_cpu_count();
}

// Settles a code path of 0 by the processor (the record that is the
// processor's default: SSE2 in the 32-bit build, an AMD processor in the
// 64-bit build choose path 2).  Fatal, with the path's own message, when
// the chosen path cannot run on this processor and system.  With -v prints
// the path's fragment without a line break: the cache line continues it.
// A run of several threads says so there ("AMD code path, 4 threads, ");
// one thread adds nothing, so a run without -t prints the line it always
// has.
void choose_code_path() {
    if (settings.code_path == 0) settings.code_path = default_code_path()->number;
    const code_path_record* path = chosen_code_path();
    if (!path->available()) fatal("%s", path->unavailable_message);
    if (settings.verbose >= 1) {
        std::fputs(path->verbose_fragment, stdout);
        if (settings.threads > 1) std::printf("%u threads, ", settings.threads);
        std::fflush(stdout);
    }
}

// Fatal unless 2 < pmin < pmax <= build_pmax_limit (2^31 - 1, or 2^62 - 1
// in the large-prime program), the primes the arithmetic of this build
// handles.
void check_prime_range() {
    if (!(2 < settings.pmin && settings.pmin < settings.pmax && settings.pmax <= build_pmax_limit))
        fatal(KV_PRIME_RANGE_MESSAGE);
}

// A new sieve makes no range check of its own, but its pmax (from -P or
// -N) must still fit the new-sieve builder: fatal for pmax >= 2^31.  Where
// that is also the limit of every range the message is check_prime_range's;
// the large-prime program names the options instead, since its P1 may go
// far higher.
void check_new_sieve_limit() {
    if (settings.pmax <= build_new_sieve_pmax_limit) return;
#if KV_LARGE_PRIMES
    fatal("A new sieve needs -P (or -N without -P) below 2^31.\n");
#else
    fatal(KV_PRIME_RANGE_MESSAGE);
#endif
}
