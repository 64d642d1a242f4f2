#include "jobs/heap_return.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/process_memory.h"

namespace nivelux {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// Written through a volatile pointer, so that the compiler keeps the writes that make the pages
// resident.
void* touched_block(std::size_t bytes) {
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    for (std::size_t i = 0; i < bytes; i += 1024) {
        block[i] = 1;
    }
    return const_cast<char*>(block);
}

#if defined(__GLIBC__)

// Both cases start from what a burst of jobs leaves behind in a single-threaded process: a large
// block freed, after which glibc would keep blocks up to its size.
class HeapReturnTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
        std::free(touched_block(24 * MiB));
    }
};

TEST_F(HeapReturnTest, AFreedLargeBlockLeavesTheProcessAtOnce) {
    return_large_blocks_on_free();
    const std::size_t before = resident_bytes();
    void* block = touched_block(8 * MiB);
    ASSERT_GE(resident_bytes(), before + 7 * MiB);
    std::free(block);
    EXPECT_LE(resident_bytes(), before + MiB);
}

TEST_F(HeapReturnTest, FreeSpaceBelowABlockInUseIsHandedBack) {
    return_large_blocks_on_free();
    const std::size_t before = resident_bytes();
    // Blocks small enough for the heap, and one left in use above them, so that their space
    // can't simply be cut off the heap's end.
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i) {
        blocks.push_back(touched_block(64 * 1024));
    }
    void* above = touched_block(64);
    for (void* block : blocks) {
        std::free(block);
    }
    ASSERT_GE(resident_bytes(), before + 4 * MiB) << "glibc handed the space back by itself";
    return_free_heap_memory();
    EXPECT_LE(resident_bytes(), before + MiB);
    std::free(above);
}

#endif

}  // namespace
}  // namespace nivelux
