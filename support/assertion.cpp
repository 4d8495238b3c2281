// Failure of a KV_ASSERT precondition in the debug build: one line on the
// error stream naming the condition and its place, then an abort, so the
// sanitizer build stops where the broken call was made.
#include <cstdio>
#include <cstdlib>

#include "support/build_config.h"

#ifndef NDEBUG
// Never returns.
void assertion_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
    std::abort();
}
#endif
