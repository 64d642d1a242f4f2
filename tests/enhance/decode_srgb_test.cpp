/*
 * Runs a table of encoded values through decode_srgb and compares each result with its expected
 * linear value. The table becomes a one-row image whose row is repeated in three channels, decoded
 * in place and read back by the same column index.
 */
#include "enhance/decode_srgb.h"

#include <gtest/gtest.h>

#include <limits>

namespace nivelux {
namespace {

// Values of the sRGB curve (IEC 61966-2-1): the straight part c / 12.92 up to 0.04045,
// ((c + 0.055) / 1.055)^2.4 above it, worked out with Python's math module; outside 0 to 1, the
// nearer end.
TEST(DecodeSrgb, FollowsTheSrgbCurve) {
    struct Case {
        float encoded;
        double linear;
    };
    const Case cases[] = {{0.0f, 0.0},
                          {0.02f, 0.0015479876},
                          {0.04045f, 0.0031308050},
                          {0.1f, 0.0100228256},
                          {0.214f, 0.0376356628},
                          {0.5f, 0.2140411405},
                          {0.735357f, 0.5000000257},
                          {0.9f, 0.7874122894},
                          {0.99999f, 0.9999772513},
                          {1.0f, 1.0},
                          {-0.3f, 0.0},
                          {1.7f, 1.0},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0}};
    cv::Mat samples(1, static_cast<int>(std::size(cases)), CV_32FC1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        samples.at<float>(0, static_cast<int>(i)) = cases[i].encoded;
    }
    // All three channels hold the same values, so a channel that is skipped or decoded differently
    // fails by itself.
    cv::Mat three_channels;
    cv::merge(std::vector<cv::Mat>{samples, samples, samples}, three_channels);
    decode_srgb(three_channels);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const cv::Vec3f decoded = three_channels.at<cv::Vec3f>(0, static_cast<int>(i));
        for (int c = 0; c < 3; ++c) {
            // The tolerance is absolute. A NaN is near nothing, so one left undecoded fails
            // against its expected 0.
            EXPECT_NEAR(decoded[c], cases[i].linear, 2e-6) << "at " << cases[i].encoded;
        }
    }
}

}  // namespace
}  // namespace nivelux
