// The failure path of KV_ASSERT (support/build_config.h): a broken
// precondition of the arithmetic is a fault of the program, not of its
// input, so it names the condition and aborts at once (the sanitizer build
// then prints the stack).
#include <cstdio>
#include <cstdlib>

#include "support/build_config.h"

#if !defined(NDEBUG)
// Prints the failed condition and its place to the error stream and aborts.
void kv_assert_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
    std::abort();
}
#endif
