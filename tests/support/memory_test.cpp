// Aligned blocks and their failures.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"
#include "support/support.h"

namespace {

TEST(memory_test, aligned_blocks_sit_on_the_alignment_with_heap_address_below) {
    const uint32_t least = 2 * static_cast<uint32_t>(sizeof(void*));
    for (uint32_t alignment : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        for (uint32_t size : {1u, 63u, 64u, 1000u}) {
            void* block = aligned_alloc_or_exit(alignment, size);
            uintptr_t address = reinterpret_cast<uintptr_t>(block);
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
    for (auto [alignment, size] : {std::pair{3u, 16u}, std::pair{96u, 16u}, std::pair{64u, 0u}}) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(aligned_alloc_or_exit(alignment, size), fatal_error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: memalign failed.\n");
    }
}

TEST(memory_test, plain_blocks_keep_their_content_when_resized) {
    char* block = static_cast<char*>(alloc_or_exit(4));
    memcpy(block, "abc", 4);
    block = static_cast<char*>(realloc_or_exit(block, 100000));
    EXPECT_STREQ(block, "abc");
    free(block);
}

} // namespace
