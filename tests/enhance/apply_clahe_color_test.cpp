#include "enhance/apply_clahe_color.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <iterator>
#include <vector>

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

// A warm, smooth picture whose 8-bit lightness spans 101 to 178, with a different slope in each
// colour so that a swap of channels shows.
cv::Mat colour_fixture() {
    cv::Mat image(32, 64, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(40 + 2 * x), static_cast<uchar>(70 + 3 * y),
                          static_cast<uchar>(150 + (x * y) % 50));
        }
    }
    return image;
}

// With a 2 x 2 grid each tile holds 512 pixels, so OpenCV's histogram limit of clip * 512 / 256
// counts is 1, 2, ... 6 for the six clips below: every clip gives a picture of its own.
const cv::Size FIXTURE_GRID(2, 2);

const cv::Point FIXTURE_POINTS[5] = {{5, 3}, {40, 8}, {17, 27}, {58, 22}, {32, 16}};

struct ClaheCase {
    double clip;
    cv::Vec3i channel_sums;  // blue, green and red over the whole picture
    cv::Vec3b pixels[std::size(FIXTURE_POINTS)];
};

// Worked out on the same picture, built with numpy, by Debian's python3-opencv 4.6 driven step by
// step: cv2.cvtColor(COLOR_BGR2LAB), cv2.split, cv2.createCLAHE(clipLimit=clip,
// tileGridSize=(2, 2)).apply on L alone, cv2.merge of L, a, b, cv2.cvtColor(COLOR_LAB2BGR), then
// numpy sums over each channel.
const ClaheCase CLAHE_CASES[] = {
    {0.5,
     {235449, 263833, 380003},
     {{57, 86, 172}, {132, 106, 183}, {87, 164, 172}, {169, 149, 190}, {113, 128, 173}}},
    {1.0,
     {258895, 287899, 406062},
     {{62, 92, 179}, {143, 117, 195}, {100, 178, 187}, {182, 161, 203}, {122, 138, 183}}},
    {1.5,
     {237021, 265467, 381267},
     {{42, 70, 154}, {124, 98, 174}, {98, 176, 184}, {178, 157, 199}, {113, 128, 173}}},
    {2.0,
     {222150, 250211, 364935},
     {{39, 67, 150}, {124, 98, 174}, {85, 162, 170}, {162, 141, 182}, {102, 117, 161}}},
    {2.5,
     {215091, 243035, 357285},
     {{36, 64, 146}, {126, 100, 176}, {77, 154, 161}, {153, 132, 173}, {98, 112, 156}}},
    {3.0,
     {210964, 238780, 352632},
     {{32, 59, 140}, {125, 99, 175}, {73, 150, 157}, {152, 131, 172}, {95, 110, 152}}},
};

TEST(ApplyClaheColor, MatchesOpenCvStepByStepOnAColourPicture) {
    const cv::Mat image = colour_fixture();
    for (const ClaheCase& c : CLAHE_CASES) {
        SCOPED_TRACE(testing::Message() << "clip " << c.clip);
        const cv::Mat result = apply_clahe_color(image, c.clip, FIXTURE_GRID);
        ASSERT_EQ(result.type(), CV_8UC3);
        const cv::Scalar sums = cv::sum(result);
        EXPECT_EQ(cv::Vec3i(int(sums[0]), int(sums[1]), int(sums[2])), c.channel_sums);
        for (std::size_t i = 0; i < std::size(FIXTURE_POINTS); ++i) {
            EXPECT_EQ(result.at<cv::Vec3b>(FIXTURE_POINTS[i]), c.pixels[i])
                << "at " << FIXTURE_POINTS[i];
        }
    }
}

// Only L may change: read back in Lab, a and b are the picture's own, give or take the rounding
// of the round trip through 8-bit BGR.
TEST(ApplyClaheColor, KeepsTheColourOfAColourPicture) {
    const cv::Mat image = colour_fixture();
    cv::Mat lab;
    cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> before;
    cv::split(lab, before);
    for (const ClaheCase& c : CLAHE_CASES) {
        cv::cvtColor(apply_clahe_color(image, c.clip, FIXTURE_GRID), lab, cv::COLOR_BGR2Lab);
        std::vector<cv::Mat> after;
        cv::split(lab, after);
        EXPECT_GT(cv::norm(after[0], before[0], cv::NORM_INF), 10) << "clip " << c.clip;
        EXPECT_LE(cv::norm(after[1], before[1], cv::NORM_INF), 2) << "a, clip " << c.clip;
        EXPECT_LE(cv::norm(after[2], before[2], cv::NORM_INF), 2) << "b, clip " << c.clip;
    }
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
