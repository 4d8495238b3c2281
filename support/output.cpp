// Screen and log output, warnings and fatal errors.
//
// Everything goes to standard output.  A kept line ends with a line feed; the
// transient status line is cut to 80 characters, ends with a carriage return
// and is remembered by its length, so the next screen line can pad over it.
// Log entries are appended to the log file, which is opened and closed for
// every entry so it can be read, moved or deleted while the program runs.
#include <cstdlib>
#include <ctime>

#include "support/support.h"

const char* log_file_name = nullptr;
int status_line_length = 0;
void (*fatal_exit)(int status) = exit;

// Longest formatted log, warning or error text, and longest status line.
static constexpr int message_limit = 200;
static constexpr int status_limit = 80;

// Standard output becomes line-buffered whatever it is connected to: under
// nohup or a batch system it is a file or a pipe, which the C library
// would block-buffer, so the banner and factor lines would wait for the
// next status line and be lost with the process.  The transient status
// line, which ends with a carriage return, is flushed by report_line
// itself.  Must run before anything is printed.
void make_output_line_buffered() {
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

// Prints a kept line (keep != 0) or a transient status line (keep == 0),
// padding with spaces over a longer transient line shown before.
void report_line(int keep, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int printed;
    if (keep) {
        printed = vprintf(format, args);
    } else {
        char buffer[status_limit + 1];
        int length = vsnprintf(buffer, sizeof buffer, format, args);
        if (length < 0) length = 0;
        if (length > status_limit) length = status_limit;
        printed = printf("%s", buffer);
    }
    va_end(args);
    if (printed < 0) printed = 0;
    for (; status_line_length > printed; status_line_length--)
        putchar(' ');
    if (keep) {
        putchar('\n');
        status_line_length = 0;
    } else {
        putchar('\r');
        fflush(stdout);
        status_line_length = printed;
    }
}

// Appends "stamp prefix message" as one line to the log file (when its name
// is set) and shows "prefix message" on a fresh screen line when echo != 0.
void write_log_entry(int echo, const char* prefix, const char* message) {
    if (echo && status_line_length > 0) {
        // Keep the status line visible above the message.
        putchar('\n');
        status_line_length = 0;
    }
    if (log_file_name != nullptr) {
        FILE* log = fopen(log_file_name, "a");
        if (log != nullptr) {
            char stamp[32];
            time_t now = time(nullptr);
            struct tm* local = localtime(&now);
            size_t stamp_length = 0;
            if (local != nullptr) stamp_length = strftime(stamp, sizeof stamp, "%c ", local);
            if (stamp_length > 0) fputs(stamp, log);
            fprintf(log, "%s%s\n", prefix, message);
            fclose(log);
        } else {
            printf("WARNING: could not open log file `%s'\n", log_file_name);
        }
    }
    if (echo) printf("%s%s\n", prefix, message);
}

// Formats into the 200-character message buffer (longer texts are cut).
static void format_message(char* buffer, const char* format, va_list args) {
    if (vsnprintf(buffer, message_limit + 1, format, args) < 0) buffer[0] = '\0';
}

// Logs a message; it reaches the screen only when echo != 0.
void log_line(int echo, const char* format, ...) {
    char message[message_limit + 1];
    va_list args;
    va_start(args, format);
    format_message(message, format, args);
    va_end(args);
    write_log_entry(echo, "", message);
}

// Shows and logs "WARNING: " and the message; the run goes on.
void warn(const char* format, ...) {
    char message[message_limit + 1];
    va_list args;
    va_start(args, format);
    format_message(message, format, args);
    va_end(args);
    write_log_entry(1, "WARNING: ", message);
}

// Shows and logs "ERROR: " and the message, then ends the process with
// status 1 through fatal_exit.  Nothing is closed, rewritten or freed.
void fatal(const char* format, ...) {
    char message[message_limit + 1];
    va_list args;
    va_start(args, format);
    format_message(message, format, args);
    va_end(args);
    write_log_entry(1, "ERROR: ", message);
    fflush(stdout);
    fatal_exit(1);
    // A replacement hook must not return; make sure the process ends anyway.
    abort();
}
