// Fuzz target of the checkpoint reader.  Each input is the checkpoint file
// of a range, read with two ranges (100 < p < 1000000 and the widest one,
// 3 < p < 2^31 - 1).  The prime returned must be the range's own pmin or lie
// strictly inside the range; a checkpoint that resumes is then written
// again and read back, which must give the same prime and factor count.
#include <cstdint>

#include "fuzz_harness.h"
#include "progress/progress.h"
#include "run/settings.h"
#include "support/support.h"

namespace {

struct checkpoint_case {
    uint64_t pmin, pmax;
    uint64_t result;
};

void read_step(void* context) {
    checkpoint_case* c = static_cast<checkpoint_case*>(context);
    c->result = read_checkpoint();
}

void write_step(void* context) {
    write_checkpoint(static_cast<checkpoint_case*>(context)->result);
}

void run_case(const std::string& path, uint64_t pmin, uint64_t pmax) {
    reset_settings();
    settings.checkpoint_file = path.c_str();
    settings.pmin = pmin;
    settings.pmax = pmax;
    range_start = pmin;
    checkpoint_case c{pmin, pmax, 0};
    if (!fuzz_run(read_step, &c)) return;
    FUZZ_CHECK(c.result == pmin || (pmin < c.result && c.result < pmax),
               "checkpoint prime %llu outside %llu < p < %llu",
               static_cast<unsigned long long>(c.result), static_cast<unsigned long long>(pmin),
               static_cast<unsigned long long>(pmax));
    if (c.result == pmin) return;

    uint32_t count = factor_count;
    std::string again = fuzz_path("checkpoint-again.txt");
    settings.checkpoint_file = again.c_str();
    FUZZ_CHECK(fuzz_run(write_step, &c), "checkpoint not written");
    factor_count = 0;
    uint64_t resumed = c.result;
    FUZZ_CHECK(fuzz_run(read_step, &c), "written checkpoint not read back");
    FUZZ_CHECK(c.result == resumed && factor_count == count,
               "written checkpoint reads back p %llu count %u, not %llu and %u",
               static_cast<unsigned long long>(c.result), factor_count,
               static_cast<unsigned long long>(resumed), count);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz_path("checkpoint.txt");
    fuzz_write_file(path, data, size);
    run_case(path, 100, 1000000);
    run_case(path, 3, 2147483647);
    return 0;
}
