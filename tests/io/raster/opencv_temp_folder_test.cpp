#include "io/raster/opencv_temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/opencv_leftovers.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// An encoder that works through a temporary file and fails: JPEG 2000 with a picture smaller
// than OpenJPEG's default resolutions allow. Whatever the build does with it, nothing lands in
// /tmp, and what the folder held goes with it.
TEST(OpenCvTempFolder, KeepsWhatAFailedEncoderLeavesAndRemovesItAfterwards) {
    ::unsetenv("OPENCV_TEMP_PATH");
    const std::set<std::string> in_tmp = opencv_temporaries_in_tmp();
    fs::path folder;
    {
        const OpenCvTempFolder temporaries("nivelux-test-");
        ASSERT_TRUE(temporaries.ready());
        folder = temporaries.folder();
        EXPECT_TRUE(fs::is_directory(folder));
        ASSERT_NE(::getenv("OPENCV_TEMP_PATH"), nullptr);
        EXPECT_EQ(std::string(::getenv("OPENCV_TEMP_PATH")), folder.string() + "/");

        std::vector<uchar> bytes;
        try {
            cv::imencode(".jp2", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
        } catch (const cv::Exception&) {
        }
    }
    EXPECT_EQ(opencv_temporaries_left_since(in_tmp), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(::getenv("OPENCV_TEMP_PATH"), nullptr);

    ::setenv("OPENCV_TEMP_PATH", "/elsewhere/", 1);
    { const OpenCvTempFolder temporaries("nivelux-test-"); }
    ASSERT_NE(::getenv("OPENCV_TEMP_PATH"), nullptr);
    EXPECT_STREQ(::getenv("OPENCV_TEMP_PATH"), "/elsewhere/");
    ::unsetenv("OPENCV_TEMP_PATH");
}

}  // namespace
}  // namespace nivelux
