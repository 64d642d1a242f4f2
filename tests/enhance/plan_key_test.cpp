/*
 * Checks the key that names a machine's plan file: a hash over the build, the processor model and
 * the feature list, written as 16 lowercase hex digits. Fixed inputs pin the exact value, and the
 * real machine's key is checked for form and repeatability.
 */
#include "enhance/plan_key.h"

#include <gtest/gtest.h>

#include <string>

namespace nivelux {
namespace {

constexpr const char* kBuild = "fftw-3.3.10 gcc avx2";
constexpr const char* kModel = "Intel(R) Xeon(R) Gold 6148";

TEST(PlanKey, IsTheHashOfTheBuildTheModelAndTheSortedFeatures) {
    // FNV-1a of "fftw-3.3.10 gcc avx2\nIntel(R) Xeon(R) Gold 6148\navx2 fma sse2", worked out
    // with Python.
    EXPECT_EQ(plan_key(kBuild, kModel, "sse2 fma avx2"), "9d413e9dbdac0d7d");
    // Order, repeated blanks and tabs must not matter: this list also reduces to "avx2 fma sse2".
    EXPECT_EQ(plan_key(kBuild, kModel, "  avx2\tfma sse2 "), "9d413e9dbdac0d7d");
}

TEST(PlanKey, DiffersWhenAnythingThatDecidesAPlanDiffers) {
    const std::string key = plan_key(kBuild, kModel, "sse2 fma avx2");
    const struct {
        const char* build;
        const char* model;
        const char* features;
    } others[] = {
        {"fftw-3.3.9 gcc avx2", kModel, "sse2 fma avx2"},
        {kBuild, "AMD EPYC 7763 64-Core Processor", "sse2 fma avx2"},
        {kBuild, kModel, "sse2 fma avx2 avx512f"},
        {kBuild, kModel, "sse2 fma"},
    };
    // Each row changes one input only, so a key that ignored that input would fail on its row.
    for (const auto& other : others) {
        EXPECT_NE(plan_key(other.build, other.model, other.features), key)
            << other.build << " / " << other.model << " / " << other.features;
    }
}

TEST(PlanKey, OfThisMachineIsAStableFileNamePart) {
    const std::string key = this_machine_plan_key();
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // A key that varied between calls would make a saved file impossible to find again.
    EXPECT_EQ(this_machine_plan_key(), key);
}

}  // namespace
}  // namespace nivelux
