/*
 * Compares render_scaled_region with a plain reference: the source resized as a whole by
 * cv::resize, cropped and brought to 8 bits. Noise goes through both routes, and no channel may
 * differ by more than 2 levels. Parts drawn side by side must equal the whole drawn at once. Flat
 * sources with known results cover grey, alpha and out-of-range samples.
 */
#include "view/scaled_region.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace nivelux {
namespace {

// Random samples: the worst case for a misplaced box, which smooth pictures would hide.
cv::Mat noise_image(cv::Size size, int type) {
    cv::Mat image(size, type);
    // Seeding from the size and type gives the same samples on each run, so a failure can be
    // repeated.
    cv::RNG rng(size.area() + type);
    // The upper bound is exclusive, so 256 gives 0 to 255.
    const double top = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 2;
    rng.fill(image, cv::RNG::UNIFORM, 0, top);
    return image;
}

// The region of the whole picture scaled by cv::resize, brought to 8 bits like the view does.
cv::Mat expected_region(const cv::Mat& source, cv::Size scaled, const cv::Rect& region,
                        double gain) {
    cv::Mat whole;
    cv::resize(source, whole, scaled, 0, 0, cv::INTER_AREA);
    cv::Mat levels;
    // Cropping after the resize lets samples beyond the region's edge still count towards its
    // border pixels. convertTo multiplies by the gain, rounds and saturates to 0..255.
    whole(region).convertTo(levels, CV_8U, gain);
    return levels;
}

cv::Mat rendered_region(const cv::Mat& source, cv::Size scaled, const cv::Rect& region,
                        double gain) {
    QImage target(region.width, region.height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels; the fill gives any that the renderer misses a fixed
    // colour.
    target.fill(Qt::magenta);
    render_scaled_region(source, scaled, region, gain, target, QPoint(0, 0));
    cv::Mat rgb(region.size(), CV_8UC3);
    for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width; ++x) {
            const QRgb p = target.pixel(x, y);
            // Red goes first because the sources keep it in channel 0, so no channel swap is
            // needed before comparing.
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(qRed(p), qGreen(p), qBlue(p));
        }
    }
    return rgb;
}

double largest_difference(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
}

struct ScaleCase {
    cv::Size source;
    cv::Size scaled;
};

// Shrinking by fractions and whole numbers, the same size, enlarging by fractions and whole
// numbers, and the two sides going opposite ways (which cv::resize treats as enlarging).
const ScaleCase scale_cases[] = {
    {{97, 61}, {9, 6}},     {{97, 61}, {22, 14}},   {{96, 60}, {48, 30}},   {{97, 61}, {74, 46}},
    {{97, 61}, {97, 61}},   {{37, 23}, {50, 31}},   {{37, 23}, {92, 57}},   {{37, 23}, {111, 69}},
    {{31, 19}, {310, 190}}, {{29, 17}, {211, 124}}, {{150, 40}, {153, 40}}, {{60, 90}, {45, 120}},
    {{70, 40}, {40, 61}},
};

// Whole pictures and parts of them with edges inside boxes, at the borders and one pixel wide.
std::vector<cv::Rect> regions_of(cv::Size scaled) {
    const int w = scaled.width;
    const int h = scaled.height;
    // For 9x6 the second region is {3, 1, 4, 3} and the last {2, 1, 7, 5}. The max and min calls
    // keep regions non-empty and inside small pictures.
    return {
        {0, 0, w, h},
        {w / 3, h / 4, std::max(1, w / 2), std::max(1, h / 2)},
        {w - 1, h - 1, 1, 1},
        {0, h / 2, w, std::max(1, h / 3)},
        {w / 2, 0, w - w / 2, h},
        {std::max(0, w - 7), std::max(0, h - 5), std::min(w, 7), std::min(h, 5)},
    };
}

TEST(RenderScaledRegion, MatchesTheWholeScaledPictureInEveryRegion) {
    for (const ScaleCase& c : scale_cases) {
        const cv::Mat source = noise_image(c.source, CV_8UC3);
        for (const cv::Rect& region : regions_of(c.scaled)) {
            const cv::Mat expected = expected_region(source, c.scaled, region, 1.0);
            EXPECT_LE(largest_difference(rendered_region(source, c.scaled, region, 1.0), expected),
                      2)
                << c.source << " -> " << c.scaled << " region " << region;
        }
    }
}

TEST(RenderScaledRegion, DeeperSamplesAreScaledByTheGain) {
    struct Case {
        int type;
        double gain;
    };
    // The gains bring the top of each range to 255: 65535 / 257 and 2 * 127.5.
    const Case cases[] = {{CV_16UC3, 1.0 / 257}, {CV_32FC3, 127.5}, {CV_64FC3, 127.5}};
    for (const Case& d : cases) {
        // One shrinking case, 97x61 to 22x14, and one enlarging, 37x23 to 92x57; the indices
        // depend on the order of scale_cases.
        for (const ScaleCase& c : {scale_cases[1], scale_cases[6]}) {
            const cv::Mat source = noise_image(c.source, d.type);
            const cv::Rect region = regions_of(c.scaled)[1];
            const cv::Mat expected = expected_region(source, c.scaled, region, d.gain);
            EXPECT_LE(
                largest_difference(rendered_region(source, c.scaled, region, d.gain), expected), 2)
                << "type " << d.type << " " << c.source << " -> " << c.scaled;
        }
    }
}

TEST(RenderScaledRegion, RegionsSideBySideJoinWithoutSeams) {
    const cv::Mat source = noise_image({83, 59}, CV_8UC3);
    for (const cv::Size scaled : {cv::Size(31, 22), cv::Size(500, 355)}) {
        QImage joined(scaled.width, scaled.height, QImage::Format_RGB32);
        const int cut_x = scaled.width * 2 / 5;
        const int cut_y = scaled.height / 3;
        // For 31x22 the cuts fall at x = 12 and y = 7: a full-width strip, then two parts below
        // it. Together they must cover the image, since joined is never filled.
        const cv::Rect parts[] = {
            {0, 0, scaled.width, cut_y},
            {0, cut_y, cut_x, scaled.height - cut_y},
            {cut_x, cut_y, scaled.width - cut_x, scaled.height - cut_y},
        };
        for (const cv::Rect& part : parts) {
            render_scaled_region(source, scaled, part, 1.0, joined, QPoint(part.x, part.y));
        }
        QImage whole(scaled.width, scaled.height, QImage::Format_RGB32);
        render_scaled_region(source, scaled, {0, 0, scaled.width, scaled.height}, 1.0, whole,
                             QPoint(0, 0));
        // No tolerance here: a pixel's value must not depend on the region it was drawn in.
        EXPECT_EQ(joined, whole) << scaled;
    }
}

TEST(RenderScaledRegion, GreyAndAlphaSourcesShowTheirColourChannels) {
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(77));
    // Alpha 0 shows that the colours are taken as they are, neither blended nor multiplied by
    // alpha.
    const cv::Mat rgba(10, 10, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    for (const cv::Mat& source : {grey, rgba}) {
        QImage target(4, 4, QImage::Format_RGB32);
        render_scaled_region(source, {5, 5}, {1, 1, 4, 4}, 1.0, target, QPoint(0, 0));
        const QRgb expected = source.channels() == 1 ? qRgb(77, 77, 77) : qRgb(10, 20, 30);
        EXPECT_EQ(target.pixel(0, 0), expected);
        EXPECT_EQ(target.pixel(3, 3), expected);
    }
}

TEST(RenderScaledRegion, LevelsAreRoundedAndClampedToTheScreenRange) {
    // With the gain of 255, -127.5 becomes 0, 64.005 becomes 64 and 765 becomes 255.
    cv::Mat source(2, 2, CV_32FC3, cv::Scalar(-0.5, 0.251, 3.0));
    QImage target(2, 2, QImage::Format_RGB32);
    render_scaled_region(source, {2, 2}, {0, 0, 2, 2}, 255.0, target, QPoint(0, 0));
    EXPECT_EQ(target.pixel(1, 1), qRgb(0, 64, 255));
}

}  // namespace
}  // namespace nivelux
