// Command-line file: when the program is started without arguments, the
// first line of kelvadra-command-line.txt, split into words at blanks, takes
// the place of the argument vector.  There is no quoting; the first word
// stands for the program name and is never parsed as an option.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/settings.h"
#include "support/support.h"

// Replaces *argc and *argv by the words of the first line of path, when it
// holds any.  A missing or empty file changes nothing and prints nothing.
// The line buffer and the word table stay allocated for the whole process,
// as the argument vector points into them.
void read_command_line_file(int* argc, char*** argv, const char* path) {
    FILE* file = open_data_file(path, "r", nullptr);
    if (!file) return;

    const uint32_t buffer_size = 1024;
    char* buffer = static_cast<char*>(alloc_or_exit(buffer_size, "command line"));
    // At most 1022 characters of the first line.
    if (!std::fgets(buffer, static_cast<int>(buffer_size - 1), file)) {
        std::free(buffer);
        close_data_file(file, path);
        return;
    }

    uint32_t capacity = 16;
    char** words =
        static_cast<char**>(alloc_or_exit(uint64_t{capacity} * sizeof(char*), "command line"));
    uint32_t count = 0;
    words[0] = nullptr;
    const char* separators = " \t\r\n";
    for (char* word = std::strtok(buffer, separators); word;
         word = std::strtok(nullptr, separators)) {
        words[count++] = word;
        if (count == capacity) {
            capacity += 16;
            words = static_cast<char**>(
                realloc_or_exit(words, uint64_t{capacity} * sizeof(char*), "command line"));
        }
        words[count] = nullptr;
    }
    if (count == 0) {
        std::free(buffer);
        std::free(words);
        close_data_file(file, path);
        return;
    }

    *argc = static_cast<int>(count);
    *argv = words;
    report_line(1, "(Read %d command line arguments from file `%s').", static_cast<int>(count) - 1,
                path);
    close_data_file(file, path);
}
