// Code paths of the 32-bit x86 build, in the order of the usage text: the
// SSE2 path (4 lanes, path 2) and the x87 path (2 lanes, path 1).  Each
// record lives at the end of its kernel file; this table is the only place
// that lists them.  Both use the extended form of the arithmetic.  Only
// files named *_sse2* are compiled for SSE2, so nothing here may need it:
// the x87 path must run on a processor without SSE2.
#include "engine/engine.h"
#include "support/support.h"

extern const code_path_record sse2_code_path;
extern const code_path_record x87_code_path;

const code_path_record* const code_paths[] = {&sse2_code_path, &x87_code_path};
const uint32_t code_path_count = sizeof code_paths / sizeof code_paths[0];

bool with_sse2() {
    return has_sse2() != 0;
}
