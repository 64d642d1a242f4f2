#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/read_image.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

cv::Mat ramp(int type) {
    cv::Mat image(6, 8, type);
    cv::randu(image, 0, 200);
    return image;
}

// OpenCV writes no two-channel files, but reads a PAM of grey with alpha as two channels.
void write_grey_alpha_pam(const std::filesystem::path& path, const cv::Mat& grey_alpha) {
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << grey_alpha.cols << "\nHEIGHT " << grey_alpha.rows
        << "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(grey_alpha.data),
              static_cast<std::streamsize>(grey_alpha.total() * 2));
}

TEST(ReadImage, WidensGreyToThreeEqualChannelsAtItsOwnDepth) {
    TempFolder folder;
    for (int type : {CV_8UC1, CV_16UC1}) {
        const cv::Mat grey = ramp(type);
        const auto path = folder / "grey.png";
        ASSERT_TRUE(cv::imwrite(path.string(), grey));

        const cv::Mat image = read_image(path);
        ASSERT_EQ(image.channels(), 3);
        EXPECT_EQ(image.depth(), grey.depth());
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        for (const cv::Mat& plane : planes) {
            EXPECT_EQ(cv::norm(plane, grey, cv::NORM_INF), 0.0);
        }
    }
}

TEST(ReadImage, KeepsColourAndAlphaAsTheyAre) {
    TempFolder folder;
    for (int type : {CV_8UC3, CV_8UC4, CV_16UC4}) {
        const cv::Mat colour = ramp(type);
        const auto path = folder / "colour.png";
        ASSERT_TRUE(cv::imwrite(path.string(), colour));
        const cv::Mat image = read_image(path);
        ASSERT_EQ(image.type(), type);
        EXPECT_EQ(cv::norm(image, colour, cv::NORM_INF), 0.0);
    }
}

TEST(ReadImage, WidensGreyWithAlphaKeepingTheAlphaFourth) {
    TempFolder folder;
    cv::Mat grey = ramp(CV_8UC1);
    cv::Mat alpha = ramp(CV_8UC1);
    cv::Mat grey_alpha;
    cv::merge(std::vector<cv::Mat>{grey, alpha}, grey_alpha);
    const auto path = folder / "grey_alpha.pam";
    write_grey_alpha_pam(path, grey_alpha);
    ASSERT_EQ(cv::imread(path.string(), cv::IMREAD_UNCHANGED).channels(), 2);

    const cv::Mat image = read_image(path);
    ASSERT_EQ(image.type(), CV_8UC4);
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(cv::norm(planes[c], grey, cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(cv::norm(planes[3], alpha, cv::NORM_INF), 0.0);
}

TEST(ReadImage, GivesNothingForAFileThatIsNoImage) {
    TempFolder folder;
    const auto text = folder / "notes.png";
    std::ofstream(text) << "not an image";
    EXPECT_TRUE(read_image(text).empty());
    EXPECT_TRUE(read_image(folder / "missing.png").empty());
}

}  // namespace
}  // namespace nivelux
