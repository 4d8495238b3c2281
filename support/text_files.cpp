// The text-file functions every file format shares: open with a failure
// report, close with a warning, read the next significant line (not blank,
// not a # comment) into the shared line buffer while counting every line
// read, and report an error at the current line.
#include <cstring>

#include "support/support.h"

int line_counter = 0;
char line_buffer[256];

// The open file or null; the line counter restarts at 0 either way.  A
// reporter, when given, hears "Failed to open input/output file `path'.".
FILE* open_data_file(const char* path, const char* mode, failure_reporter reporter) {
    line_counter = 0;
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

// The next significant line from its first non-white character, line end
// included, valid until the next call; null at end of file or on error.
// Lines longer than 255 characters come in pieces, each counted as a line.
char* read_data_line(FILE* file) {
    while (fgets(line_buffer, static_cast<int>(sizeof line_buffer), file) != nullptr) {
        line_counter++;
        char* text = line_buffer + strspn(line_buffer, " \t\n\v\f\r");
        if (*text != '\0' && *text != '#') return text;
    }
    return nullptr;
}

// Ends the run with the line number, the message and the file name.
void report_line_error(const char* message, const char* path) {
    fatal("Line %d: %s in input file `%s'.", line_counter, message, path);
}
