// Fuzz target of the work file.  Each input is a work file: its first range
// is read and checked (next_work_range, which ends in a fatal error for
// every line it cannot use), and the file is then rewritten without its
// first range (drop_first_work_line), which must keep every byte after the
// line that holds the range's second number.
#include <cstdint>
#include <cstring>

#include "fuzz_harness.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

struct work_case {
    std::string path;
    bool more_work;
};

void range_step(void* context) {
    work_case* c = static_cast<work_case*>(context);
    c->more_work = next_work_range(c->path.c_str());
}

void drop_step(void* context) {
    drop_first_work_line(static_cast<work_case*>(context)->path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    work_case c{fuzz_path("work.txt"), false};
    fuzz_write_file(c.path, data, size);
    reset_settings();
    if (fuzz_run(range_step, &c) && c.more_work) {
        // The only range of this build's prime limit: 1*10^9 <= p <= 2*10^9.
        FUZZ_CHECK(settings.pmin == 1000000000u && settings.pmax == 2000000000u,
                   "work range %llu..%llu accepted", static_cast<unsigned long long>(settings.pmin),
                   static_cast<unsigned long long>(settings.pmax));
    }
    FUZZ_CHECK(fuzz_read_file(c.path).size() == size, "reading the work file changed it");

    FUZZ_CHECK(fuzz_run(drop_step, &c), "work file not rewritten");
    // The rewrite drops the fewest whole lines that still hold the first
    // range (the blank lines before it with it), or the first line when
    // the file holds no range.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* const range = "%I64u%*[-,\t ]%I64u";
    uint64_t lo = 0, hi = 0;
    const bool has_range = scan_pattern(text.c_str(), range, &lo, &hi) == 2;
    size_t rest = 0;
    do {
        const size_t line_end = text.find('\n', rest);
        rest = line_end == std::string::npos ? size : line_end + 1;
    } while (has_range && rest < size &&
             scan_pattern(text.substr(0, rest).c_str(), range, &lo, &hi) != 2);
    std::string expected(reinterpret_cast<const char*>(data) + rest, size - rest);
    FUZZ_CHECK(fuzz_read_file(c.path) == expected,
               "rewritten work file lost or changed later lines");
    return 0;
}
