#include "enhance/apply_clahe_color.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace nivelux {
namespace {

cv::Mat random_grey(int rows, int cols, uint64_t seed) {
    cv::Mat grey(rows, cols, CV_8UC1);
    cv::RNG(seed).fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

TEST(ApplyClaheColor, KeepsSizeAndType) {
    const cv::Mat image = random_grey(37, 53, 1);
    const cv::Mat result = apply_clahe_color(image, 2.0);
    EXPECT_EQ(result.type(), CV_8UC3);
    EXPECT_EQ(result.size(), image.size());
}

// Every tile maps its single grey level through the same table, so a flat picture stays flat.
TEST(ApplyClaheColor, UniformImageStaysUniform) {
    const cv::Scalar colours[] = {{0, 0, 0}, {40, 90, 200}, {255, 255, 255}, {128, 128, 128}};
    for (const cv::Scalar& colour : colours) {
        for (double clip : {0.5, 1.5, 3.0}) {
            const cv::Mat image(48, 64, CV_8UC3, colour);
            const cv::Mat result = apply_clahe_color(image, clip);
            const cv::Vec3b first = result.at<cv::Vec3b>(0, 0);
            EXPECT_EQ(
                cv::norm(result, cv::Mat(result.size(), CV_8UC3, cv::Scalar(first)), cv::NORM_INF),
                0)
                << "colour " << colour << " clip " << clip;
        }
    }
}

// Only the lightness is equalised: a grey picture keeps equal blue, green and red, apart from
// the rounding of the two 8-bit colour conversions.
TEST(ApplyClaheColor, GreyImageStaysGrey) {
    const cv::Mat result = apply_clahe_color(random_grey(64, 80, 2), 3.0);
    std::vector<cv::Mat> planes;
    cv::split(result, planes);
    EXPECT_LE(cv::norm(planes[0], planes[1], cv::NORM_INF), 2);
    EXPECT_LE(cv::norm(planes[1], planes[2], cv::NORM_INF), 2);
}

TEST(ApplyClaheColor, RaisesTheContrastOfADullImage) {
    cv::Mat grey(128, 128, CV_8UC1);
    cv::RNG(3).fill(grey, cv::RNG::UNIFORM, 100, 116);
    cv::Mat image, result_grey;
    cv::cvtColor(grey, image, cv::COLOR_GRAY2BGR);
    cv::cvtColor(apply_clahe_color(image, 3.0), result_grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, spread, result_mean, result_spread;
    cv::meanStdDev(grey, mean, spread);
    cv::meanStdDev(result_grey, result_mean, result_spread);
    EXPECT_GT(result_spread[0], 2 * spread[0]);
}

class ApplyClaheColorDepth : public testing::TestWithParam<int> {};

TEST_P(ApplyClaheColorDepth, RejectsImagesThatAreNotEightBit) {
    const cv::Mat image(16, 16, GetParam(), cv::Scalar::all(1));
    EXPECT_THROW(apply_clahe_color(image), cv::Exception);
}

INSTANTIATE_TEST_SUITE_P(Types, ApplyClaheColorDepth,
                         testing::Values(CV_16UC3, CV_16SC3, CV_32FC3, CV_64FC3));

}  // namespace
}  // namespace nivelux
