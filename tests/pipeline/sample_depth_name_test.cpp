#include "pipeline/sample_depth_name.h"

#include <gtest/gtest.h>

#include <set>

#include <opencv2/core.hpp>

namespace nivelux {
namespace {

// The status bar's wording, which the batch program's reasons share.
TEST(SampleDepthName, ReadsAsTheStatusBarSaysIt) {
    struct Case {
        int depth;
        const char* name;
    };
    for (const Case& c : {Case{CV_8U, "8-bit"}, Case{CV_16U, "16-bit"},
                          Case{CV_32F, "32-bit float"}, Case{CV_64F, "64-bit float"}}) {
        EXPECT_EQ(sample_depth_name(c.depth), c.name) << c.depth;
    }
}

// ".jpg files cannot hold 8-bit samples", said of a signed picture, would tell a user nothing.
TEST(SampleDepthName, TellsEveryDepthApart) {
    std::set<std::string> names;
    for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F, CV_16F}) {
        const std::string name = sample_depth_name(depth);
        EXPECT_TRUE(names.insert(name).second) << name << " names two depths";
        EXPECT_NE(name.find("-bit"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace nivelux
