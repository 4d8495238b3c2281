// Fuzz target of the command-line file and the option parser.  Each input
// is kelvadra-command-line.txt: its first line becomes the argument vector,
// which parse_options turns into the settings (after reset_settings, as at
// the start of a process).  A parse that returns must leave a valid base
// and an operand index inside the vector.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_harness.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

struct command_case {
    int argc;
    char** argv;
};

void read_step(void* context) {
    command_case* c = static_cast<command_case*>(context);
    read_command_line_file(&c->argc, &c->argv, fuzz_path("kelvadra-command-line.txt").c_str());
}

void parse_step(void* context) {
    command_case* c = static_cast<command_case*>(context);
    parse_options(c->argc, c->argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(fuzz_path("kelvadra-command-line.txt"), data, size);
    reset_settings();
    char program[] = "kelvadra";
    char* original[] = {program, nullptr};
    command_case c{1, original};
    if (!fuzz_run(read_step, &c)) return 0;
    if (c.argv == original) return 0;
    FUZZ_CHECK(c.argc >= 1 && c.argv[c.argc] == nullptr, "argument vector of %d words not ended",
               c.argc);
    for (int i = 0; i < c.argc; i++)
        FUZZ_CHECK(c.argv[i][0] != '\0' && std::strpbrk(c.argv[i], " \t\r\n") == nullptr,
                   "word %d is empty or holds a blank", i);
    // The vector points into the line buffer, which begins at the blanks
    // before the first word; both stay allocated for the process, so they
    // are freed here.
    std::string text(reinterpret_cast<const char*>(data), size);
    char* line_buffer_start = c.argv[0] - std::strspn(text.c_str(), " \t\r\n");
    char** words = c.argv;

    if (fuzz_run(parse_step, &c)) {
        FUZZ_CHECK(settings.base == 0 || settings.base >= 2, "base %u accepted", settings.base);
        FUZZ_CHECK(settings.first_operand >= 1 && settings.first_operand <= c.argc,
                   "first operand %d of %d", settings.first_operand, c.argc);
    }
    std::free(line_buffer_start);
    std::free(words);
    return 0;
}
