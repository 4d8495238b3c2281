// Aligned blocks and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/test_util.h"
#include "support/support.h"

namespace {

// Exercises the allocation wrappers on both outcomes: blocks that come back usable and requests
// that end in fatal_error. The success cases look at the pointer stored just below an aligned
// block, fill or resize blocks and release them. The failure cases call install_fatal_throw first,
// so a fatal error arrives as an exception that can be caught, and then compare the captured
// screen text exactly.
TEST(memory_test, aligned_blocks_sit_on_the_alignment_with_heap_address_below) {
    const uint32_t least = 2 * static_cast<uint32_t>(sizeof(void*));
    for (uint32_t alignment : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        for (uint32_t size : {1u, 63u, 64u, 1000u}) {
            void* block = aligned_alloc_or_exit(alignment, size, "test block");
            uintptr_t address = reinterpret_cast<uintptr_t>(block);
            // Small alignments are held to the size of two pointers. With 8-byte pointers,
            // requests for 1, 2 and 8 are checked as 16, while 64 stays 64.
            uint32_t used = alignment < least ? least : alignment;
            EXPECT_EQ(address % used, 0u) << alignment << " " << size;
            uintptr_t heap = reinterpret_cast<uintptr_t>(static_cast<void**>(block)[-1]);
            // The heap block starts below the result, no further than the alignment.
            EXPECT_GT(address, heap);
            EXPECT_LE(address - heap, used);
            memset(block, 0xA5, size);
            aligned_release(block);
        }
    }
    aligned_release(nullptr);
}

TEST(memory_test, bad_alignment_or_zero_size_is_fatal) {
    install_fatal_throw();
    // 3 and 96 (64 + 32) are not powers of two; the last pair has a good alignment, so only its
    // zero size can fail.
    for (auto [alignment, size] : {std::pair{3u, 16u}, std::pair{96u, 16u}, std::pair{64u, 0u}}) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(aligned_alloc_or_exit(alignment, size, "test block"), fatal_error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: memalign failed.\n");
    }
}

// A block beyond the tables' 32-bit sizes fails in the program's own form,
// naming the table and the size asked for, from every wrapper.
TEST(memory_test, failures_name_the_table_and_its_size) {
    install_fatal_throw();
    // The expected Kb figure is capped at 32 bits: 32000000000 gives 31250000, but ~0 / 1024 is
    // above the cap and prints as 4294967295.
    const uint64_t sizes[] = {max_block_bytes + 1, 32000000000ull, ~0ull};
    for (uint64_t size : sizes) {
        std::string kb = std::to_string(std::min<uint64_t>(size / 1024, 0xFFFFFFFFu));
        std::string expected = "ERROR: Failed to allocate " + kb + " Kb for powers table.\n";
        for (int wrapper = 0; wrapper < 3; wrapper++) {
            testing::internal::CaptureStdout();
            EXPECT_THROW(wrapper == 0   ? alloc_or_exit(size, "powers table")
                         : wrapper == 1 ? realloc_or_exit(nullptr, size, "powers table")
                                        : aligned_alloc_or_exit(64, size, "powers table"),
                         fatal_error);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << wrapper << " " << size;
        }
    }
}

TEST(memory_test, plain_blocks_keep_their_content_when_resized) {
    char* block = static_cast<char*>(alloc_or_exit(4, "test block"));
    // Four bytes include the terminating NUL, which the string comparison after the resize depends
    // on.
    memcpy(block, "abc", 4);
    block = static_cast<char*>(realloc_or_exit(block, 100000, "test block"));
    EXPECT_STREQ(block, "abc");
    free(block);
}

} // namespace
