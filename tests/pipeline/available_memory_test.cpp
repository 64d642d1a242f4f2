#include "pipeline/available_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace nivelux {
namespace {

std::size_t total_memory_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::size_t kibibytes = 0;
    std::string unit;
    while (in >> key >> kibibytes >> unit) {
        if (key == "MemTotal:") {
            return kibibytes * 1024;
        }
    }
    return 0;
}

// Some, and in bytes: no more than the machine has in all.
TEST(AvailableMemory, IsKnownOnLinux) {
    EXPECT_GT(available_memory_bytes(), 0u);
    ASSERT_GT(total_memory_bytes(), 0u);
    EXPECT_LE(available_memory_bytes(), total_memory_bytes());
}

}  // namespace
}  // namespace nivelux
