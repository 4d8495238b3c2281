// The text-file functions every file format shares: open with a failure
// report, close with a warning, read the next significant line (not blank,
// not a # comment) into the shared line buffer while counting every line
// read, and report an error at the current line.
#include <cstring>

#include "support/support.h"

int line_counter = 0;
char line_buffer[256];

namespace {
// The piece last read ended inside a line longer than the buffer.
bool in_long_line = false;
} // namespace

// The open file or null; the line counter restarts at 0 either way.  A
// reporter, when given, hears "Failed to open input/output file `path'.".
FILE* open_data_file(const char* path, const char* mode, failure_reporter reporter) {
    line_counter = 0;
    in_long_line = false;
    FILE* file = fopen(path, mode);
    if (file == nullptr && reporter != nullptr)
        reporter("Failed to open %sput file `%s'.", mode[0] == 'r' ? "in" : "out", path);
    return file;
}

// Closes the file (null is ignored); a failing close is only a warning.  An
// earlier write error counts as a failing close: buffered data flushed
// before the close (a full disk) would otherwise be lost without a word.
void close_data_file(FILE* file, const char* path) {
    if (file == nullptr) return;
    bool failed = ferror(file) != 0;
    if (fclose(file) != 0) failed = true;
    if (failed) warn("Problem closing file `%s'.", path);
}

namespace {

// Reads one piece of a line into line_buffer: up to and including the next
// line feed, or 255 characters.  A NUL byte becomes '?', which no file
// format accepts, so it is reported where it stands instead of hiding the
// rest of its line (or making a file of NULs look blank for ever).  Sets
// *ended when the piece ends its line (line feed or end of file); returns
// false when nothing was read.
bool read_piece(FILE* file, bool* ended) {
    size_t used = 0;
    *ended = false;
    while (used < sizeof line_buffer - 1) {
        int c = getc(file);
        if (c == EOF) {
            *ended = true;
            break;
        }
        line_buffer[used++] = c == '\0' ? '?' : static_cast<char>(c);
        if (c == '\n') {
            *ended = true;
            break;
        }
    }
    line_buffer[used] = '\0';
    return used > 0;
}

} // namespace

// The next significant line from its first non-white character, line end
// included, valid until the next call; null at end of file or on error.
// A line longer than 255 characters yields its first 255; the rest of it is
// read in pieces that are counted as lines but skipped, so the tail of a
// long comment is never taken for a term, and trailing text (ignored by
// every format) is never taken for a line of its own.
char* read_data_line(FILE* file) {
    bool ended;
    while (read_piece(file, &ended)) {
        line_counter++;
        bool continuation = in_long_line;
        in_long_line = !ended;
        if (continuation) continue;
        char* text = line_buffer + strspn(line_buffer, " \t\n\v\f\r");
        if (*text != '\0' && *text != '#') return text;
    }
    in_long_line = false;
    return nullptr;
}

// Ends the run with the line number, the message and the file name.
void report_line_error(const char* message, const char* path) {
    fatal("Line %d: %s in input file `%s'.", line_counter, message, path);
}
