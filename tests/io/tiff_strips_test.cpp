#include "io/tiff_strips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace nivelux {
namespace {

cv::Mat random_picture(int rows, int cols, int type, int seed) {
    cv::Mat picture(rows, cols, type);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return picture;
}

// The strips compressed apart make the very file OpenCV's own encoder writes, byte for byte, at
// every depth and channel count taken, with strips of one row or several and a last strip
// shorter than the others; and it reads back as the picture.
TEST(TiffStrips, WritesTheFileOpenCvsEncoderWrites) {
    struct Case {
        int rows;
        int cols;
        int type;
    };
    for (const Case& c : {Case{1, 1, CV_8UC1}, Case{37, 700, CV_8UC1}, Case{64, 48, CV_8UC3},
                          Case{101, 700, CV_8UC4}, Case{5, 3, CV_16UC1}, Case{300, 1400, CV_16UC3},
                          Case{33, 2100, CV_16UC4}, Case{2000, 1, CV_8UC3}}) {
        const std::string what = cv::format("%d x %d, type %d", c.rows, c.cols, c.type);
        const cv::Mat picture = random_picture(c.rows, c.cols, c.type, c.rows + c.cols);
        const std::optional<std::vector<uchar>> bytes = encode_tiff_strips(picture);
        ASSERT_TRUE(bytes) << what;
        std::vector<uchar> by_opencv;
        ASSERT_TRUE(cv::imencode(".tif", picture, by_opencv)) << what;
        EXPECT_EQ(*bytes, by_opencv) << what;
        const cv::Mat read = cv::imdecode(*bytes, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(read.type(), picture.type()) << what;
        EXPECT_EQ(cv::norm(read, picture, cv::NORM_INF), 0) << what;
    }
}

TEST(TiffStrips, LeavesOtherPicturesToOpenCv) {
    for (const int type : {CV_32FC3, CV_64FC1, CV_8UC2, CV_16SC3, CV_8SC1}) {
        EXPECT_FALSE(encode_tiff_strips(cv::Mat(8, 8, type, cv::Scalar::all(1)))) << type;
    }
    EXPECT_FALSE(encode_tiff_strips(cv::Mat()));
}

}  // namespace
}  // namespace nivelux
