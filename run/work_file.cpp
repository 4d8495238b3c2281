// Work file: a list of prime ranges, one per line, as two counts of 10^9
// ("1 2", "1,2", "1-2").  Only the first range is read, by one scan over the
// whole file content, which may pass over blank lines before it; after that
// range is done the file is rewritten without every line up to the end of
// the range.
//
// The rewrite keeps every later line, whatever their number and length, and
// replaces the file through a temporary file in the same directory (flushed,
// synced, renamed), so an interruption leaves either the old or the new
// file, never a cut one.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/settings.h"
#include "support/support.h"

namespace {

// Largest count of 10^9 whose product fits in 64 bits.
const uint64_t largest_work_count = 18446744073ull;

// The first range of the file: two numbers, maybe after blank lines.
const char* const range_pattern = "%I64u%*[-,\t ]%I64u";

// The whole content of an open file as a terminated string in a heap block
// (free()); *length is the number of bytes read.  A read error is fatal.
char* read_whole_file(FILE* file, const char* path, uint32_t* length) {
    uint32_t capacity = 4096;
    uint32_t used = 0;
    char* text = static_cast<char*>(alloc_or_exit(capacity, "work file"));
    for (;;) {
        size_t got = std::fread(text + used, 1, capacity - 1 - used, file);
        used += static_cast<uint32_t>(got);
        if (used < capacity - 1) break;
        if (capacity > 0x40000000u) fatal("Error while reading `%s'.", path);
        capacity *= 2;
        text = static_cast<char*>(realloc_or_exit(text, capacity, "work file"));
    }
    if (std::ferror(file)) fatal("Error while reading `%s'.", path);
    text[used] = '\0';
    *length = used;
    return text;
}

// Offset just past the line that holds the second number of the first
// range in text (which range_pattern read as two numbers), or length when
// that line has no line feed.  The walk follows the scan: blanks (line
// feeds too), a number, a run of separators, blanks, a number.
uint32_t end_of_range_line(const char* text, uint32_t length) {
    const char* s = text;
    for (int number = 0; number < 2; number++) {
        while (std::isspace(static_cast<unsigned char>(*s)))
            s++;
        if (*s == '+') s++;
        while (std::isdigit(static_cast<unsigned char>(*s)))
            s++;
        if (number == 0) s += std::strspn(s, "-,\t ");
    }
    uint32_t used = static_cast<uint32_t>(s - text);
    const char* line_end = static_cast<const char*>(std::memchr(s, '\n', length - used));
    return line_end ? static_cast<uint32_t>(line_end - text) + 1 : length;
}

} // namespace

// Reads the first range of the work file into settings.pmin and pmax (in
// units of 1, the line holds units of 10^9) and checks it.  Returns false,
// after the "No more work" line, when the file holds no number at all.
// Every malformed or unusable first line is fatal.
bool next_work_range(const char* path) {
    report_line(0, "Reading work file `%s' ...", path);
    FILE* file = open_data_file(path, "r", fatal);
    if (!file) fatal("Failed to open %sput file `%s'.", "in", path);
    uint32_t length;
    char* text = read_whole_file(file, path, &length);
    close_data_file(file, path);

    uint64_t lo = 0, hi = 0;
    int fields = scan_pattern(text, range_pattern, &lo, &hi);
    // A NUL byte ends the scanned text early; the file then holds more than
    // white space, which is not the end of the work.
    bool holds_nul = std::strlen(text) != length;
    std::free(text);
    if (fields == -1 && holds_nul) fields = 0;
    if (fields == -1) {
        report_line(1, "No more work in `%s'.", path);
        return false;
    }
    if (fields == 0 || fields == 1) fatal("Malformed first line in `%s'.", path);
    if (fields != 2) fatal("Error while reading `%s'.", path);
    if (lo >= hi) fatal("Bad range " U64 "," U64 " in `%s'.", lo, hi, path);
    if (hi > largest_work_count) fatal("Range end " U64 " too high in `%s'.", hi, path);

    report_line(1, "Using range " U64 "*10^9 <= p <= " U64 "*10^9 from `%s'.", lo, hi, path);
    settings.pmin = lo * 1000000000ull;
    settings.pmax = hi * 1000000000ull;
    check_prime_range();
    return true;
}

// Rewrites the work file without its first range: every line up to and
// including the one that holds the range's second number is dropped (the
// blank lines before it too, which the scan passed over), the rest kept
// byte for byte.  A file without a readable range loses its first line.
// The range dropped is whatever is first now, so lines added or edited
// during the run survive.  Failing to read or to replace the file is
// fatal: the range is done, and keeping the line would only sieve it again.
void drop_first_work_line(const char* path) {
    FILE* file = open_data_file(path, "r", fatal);
    if (!file) fatal("Failed to open %sput file `%s'.", "in", path);
    uint32_t length;
    char* text = read_whole_file(file, path, &length);
    close_data_file(file, path);

    uint64_t lo = 0, hi = 0;
    uint32_t rest_start;
    if (scan_pattern(text, range_pattern, &lo, &hi) == 2) {
        rest_start = end_of_range_line(text, length);
    } else {
        const char* line_end = static_cast<const char*>(std::memchr(text, '\n', length));
        rest_start = line_end ? static_cast<uint32_t>(line_end - text) + 1 : length;
    }

    replacement_file replacement;
    if (!begin_replacement(&replacement, path, nullptr))
        fatal("Failed to open %sput file `%s'.", "out", path);
    uint32_t rest_length = length - rest_start;
    if (rest_length > 0) std::fwrite(text + rest_start, 1, rest_length, replacement.file);
    if (!finish_replacement(&replacement)) fatal("Could not write to work file `%s'.", path);
    std::free(text);
}
