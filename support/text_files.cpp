// The text-file functions every file format shares: open with a failure
// report, close with a warning, read the next significant line (not blank,
// not a # comment) into the shared line buffer while counting every line
// read, and report an error at the current line.
//
// Lines are read in pieces of at most 255 characters, each counted as a
// line.  The blanks that begin a line are skipped across its pieces, so a
// line is read from its first non-blank character however far in that
// lies; the rest of a line longer than the buffer is skipped (it is
// trailing text to every format), and a word cut by the end of the buffer
// is left out rather than read as a shorter number.
#include <cstring>

#include "support/support.h"

uint64_t line_counter = 0;
char line_buffer[256];
bool data_piece_continues = false;

namespace {

const char* const blank_set = " \t\n\v\f\r";

// Reading state of the file most recently opened.
struct reading_state {
    const char* path;     // its name, for the warning about a cut last line
    bool in_long_line;    // the piece last read did not end its line
    bool rest_is_tail;    // the rest of the current line is not to be read as text
    int last_char;        // the last character read, '\n' before the first
    bool warned_unending; // the cut last line has been reported
};
reading_state state = {nullptr, false, false, '\n', false};

bool is_blank(char c) {
    return c != '\0' && std::strchr(blank_set, c) != nullptr;
}

// At the end of the file: the program's own files end with a line feed, so
// a last line without one may be a file copied while it was written, whose
// last number is cut short.  Said once per file.
void note_end_of_file() {
    if (state.last_char == '\n' || state.warned_unending) return;
    state.warned_unending = true;
    warn("Last line of `%s' has no line feed: the file may have been cut short.",
         state.path != nullptr ? state.path : "");
}

// Reads more of the current line into line_buffer from position used: up
// to and including the next line feed, or until 255 characters are held.
// A NUL byte becomes '?', which no file format accepts, so it is reported
// where it stands instead of hiding the rest of its line (or making a file
// of NULs look blank for ever).  Sets *ended when the line ended (line feed
// or end of file); returns the number of characters now held.
size_t fill_buffer(FILE* file, size_t used, bool* ended) {
    *ended = false;
    while (used < sizeof line_buffer - 1) {
        int c = getc(file);
        if (c == EOF) {
            *ended = true;
            note_end_of_file();
            break;
        }
        state.last_char = c;
        line_buffer[used++] = c == '\0' ? '?' : static_cast<char>(c);
        if (c == '\n') {
            *ended = true;
            break;
        }
    }
    line_buffer[used] = '\0';
    return used;
}

// The buffer holds used characters of a line that goes on: when its last
// word goes on as well, that word is cut off at its last blank, so the end
// of the buffer never turns "1234567" into "1234".  A buffer of one word
// stays whole (no format reads a 255-digit number).
void drop_cut_word(FILE* file, size_t used) {
    int next = getc(file);
    if (next == EOF) return;
    ungetc(next, file);
    if (is_blank(static_cast<char>(next)) || is_blank(line_buffer[used - 1])) return;
    for (size_t i = used - 1; i > 0; i--) {
        if (is_blank(line_buffer[i - 1])) {
            line_buffer[i] = '\0';
            return;
        }
    }
}

// The line's text starts at line_buffer[blanks] and the piece did not end
// the line: moves the text to the front, fills the buffer from the rest of
// the line, and drops a cut last word.  Returns line_buffer.
char* gather_line_text(FILE* file, size_t used, size_t blanks) {
    bool ended = false;
    if (blanks > 0) {
        used -= blanks;
        std::memmove(line_buffer, line_buffer + blanks, used);
        used = fill_buffer(file, used, &ended);
        state.in_long_line = !ended;
    }
    if (!ended) drop_cut_word(file, used);
    return line_buffer;
}

// The next significant line; with keep_pieces every further piece of a
// long line is returned too, marked by data_piece_continues.
char* read_significant(FILE* file, bool keep_pieces) {
    data_piece_continues = false;
    bool ended;
    size_t used;
    while ((used = fill_buffer(file, 0, &ended)) > 0) {
        line_counter++;
        bool continuation = state.in_long_line;
        state.in_long_line = !ended;
        if (!continuation) state.rest_is_tail = false;
        if (state.rest_is_tail) {
            if (!keep_pieces) continue;
            data_piece_continues = true;
            return line_buffer;
        }
        // A new line, or a further piece of a line that so far was blank.
        size_t blanks = std::strspn(line_buffer, blank_set);
        if (line_buffer[blanks] == '\0') continue;
        state.rest_is_tail = true;
        if (line_buffer[blanks] == '#') continue;
        return ended ? line_buffer + blanks : gather_line_text(file, used, blanks);
    }
    state.in_long_line = false;
    state.rest_is_tail = false;
    return nullptr;
}

} // namespace

// The open file or null; the line counter restarts at 0 either way.  A
// reporter, when given, hears "Failed to open input/output file `path'.".
// The path must stay valid while the file is read.
FILE* open_data_file(const char* path, const char* mode, failure_reporter reporter) {
    line_counter = 0;
    state = reading_state{path, false, false, '\n', false};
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
// included (unless the line is longer than the buffer), valid until the
// next call; null at end of file or on error.  The rest of a long line is
// counted in pieces but skipped, so the tail of a long comment is never
// taken for a term, nor trailing text for a line of its own.
char* read_data_line(FILE* file) {
    return read_significant(file, false);
}

// As read_data_line, but the pieces after the first of a long line are
// returned as they stand, with data_piece_continues set.
char* read_data_piece(FILE* file) {
    return read_significant(file, true);
}

// Ends the run with the line number, the message and the file name.
void report_line_error(const char* message, const char* path) {
    fatal("Line " U64 ": %s in input file `%s'.", line_counter, message, path);
}
