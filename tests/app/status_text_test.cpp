#include "app/status_text.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace nivelux {
namespace {

TEST(VersionText, NamesTheVersionAndWhatMadeIt) {
    struct Case {
        ViewMode mode;
        EnhanceSettings shown;
        const char* expected;
    };
    const Case cases[] = {
        {ViewMode::original, {0.34, 0.6, 0.04, std::nullopt}, "Source"},
        {ViewMode::original, {0.3, 0.5, 0.07, 2.0}, "Source"},  // whatever else is held
        {ViewMode::procesada, {0.34, 0.6, 0.04, std::nullopt}, "Restored p=0.34 q=0.60 K=0.040"},
        {ViewMode::procesada, {0.24, 0.94, 0.1, 1.5}, "Restored p=0.24 q=0.94 K=0.100"},
        {ViewMode::clahe, {0.34, 0.6, 0.04, 2.0}, "CLAHE 2.0 on restored p=0.34 q=0.60 K=0.040"},
        {ViewMode::clahe, {0.44, 0.02, 0.01, 0.5}, "CLAHE 0.5 on restored p=0.44 q=0.02 K=0.010"},
        {ViewMode::clahe,
         {0.34, 0.6, 0.04, std::nullopt},
         "CLAHE on restored p=0.34 q=0.60 K=0.040"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_text(c.mode, c.shown).toStdString(), c.expected);
    }
}

TEST(PictureText, GivesNameSizeAndDepth) {
    struct Case {
        int type;
        const char* expected;
    };
    const Case cases[] = {
        {CV_8UC3, "fundus.png  7 × 5, 8-bit"},
        {CV_16UC3, "fundus.png  7 × 5, 16-bit"},
        {CV_32FC3, "fundus.png  7 × 5, 32-bit float"},
        {CV_64FC1, "fundus.png  7 × 5, 64-bit float"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_text(QStringLiteral("fundus.png"), cv::Mat(5, 7, c.type)).toStdString(),
                  c.expected);
    }
}

TEST(ZoomText, CountsTheScreensOwnPixels) {
    struct Case {
        double zoom;
        double dpr;
        const char* expected;
    };
    const Case cases[] = {
        {1.0, 1.0, "100 %"}, {0.5, 2.0, "100 %"},   {6.0392, 1.0, "604 %"},
        {0.1, 1.0, "10 %"},  {1.331, 1.0, "133 %"}, {1.0, 1.5, "150 %"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_text(c.zoom, c.dpr).toStdString(), c.expected) << c.zoom << " at " << c.dpr;
    }
}

TEST(SampleText, ReadsThePixelInThePicturesOwnUnits) {
    cv::Mat eight(2, 3, CV_8UC3, cv::Scalar(0, 0, 0));
    eight.at<cv::Vec3b>(1, 2) = {255, 128, 7};
    cv::Mat sixteen(2, 3, CV_16UC3, cv::Scalar(0, 0, 0));
    sixteen.at<cv::Vec<std::uint16_t, 3>>(0, 1) = {65535, 1000, 3};
    cv::Mat single(2, 3, CV_32FC3, cv::Scalar(0, 0, 0));
    single.at<cv::Vec3f>(1, 0) = {0.5f, 0.123456f, 1.0f};
    cv::Mat twice(2, 3, CV_64FC3, cv::Scalar(0, 0, 0));
    twice.at<cv::Vec3d>(0, 0) = {-0.25, 2.0, 0.00004};

    struct Case {
        const cv::Mat* picture;
        QPoint pixel;
        const char* expected;
    };
    const Case cases[] = {
        {&eight, {2, 1}, "x=2 y=1  R=255 G=128 B=7"},
        {&eight, {0, 0}, "x=0 y=0  R=0 G=0 B=0"},
        {&sixteen, {1, 0}, "x=1 y=0  R=65535 G=1000 B=3"},
        {&single, {0, 1}, "x=0 y=1  R=0.5000 G=0.1235 B=1.0000"},
        {&twice, {0, 0}, "x=0 y=0  R=-0.2500 G=2.0000 B=0.0000"},
        {&eight, {3, 0}, ""},   // right of the picture
        {&eight, {0, -1}, ""},  // above it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_text(c.pixel, *c.picture).toStdString(), c.expected)
            << c.pixel.x() << ", " << c.pixel.y();
    }
}

}  // namespace
}  // namespace nivelux
