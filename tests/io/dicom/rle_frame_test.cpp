#include "io/dicom/rle_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nivelux {
namespace {

// A fragment of RLE Lossless built by hand: the 64-byte header of the segments' count and
// offsets, then each segment's bytes.
std::vector<unsigned char> fragment_of(const std::vector<std::vector<unsigned char>>& segments) {
    std::vector<unsigned char> bytes(64, 0);
    bytes[0] = static_cast<unsigned char>(segments.size());
    std::uint32_t offset = 64;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            bytes[4 + 4 * i + b] = static_cast<unsigned char>((offset >> (8 * b)) & 0xFF);
        }
        bytes.insert(bytes.end(), segments[i].begin(), segments[i].end());
        offset += static_cast<std::uint32_t>(segments[i].size());
    }
    return bytes;
}

// Two 16-bit RGB pixels: (0x1122, 0x3344, 0x5566) and (0x1177, 0x3388, 0x5599). Six segments,
// the high byte of red first; runs of each PackBits kind, a no-op (-128) and padding at the end.
TEST(RleFrame, PutsEachSegmentAtItsByteOfItsSample) {
    const std::vector<std::vector<unsigned char>> segments = {
        {0xFF, 0x11, 0x00},        // red, high: 0x11 twice (a run), then padding
        {0x01, 0x22, 0x77},        // red, low: two literal bytes
        {0x80, 0xFF, 0x33},        // green, high: a no-op, then a run
        {0x01, 0x44, 0x88},        // green, low
        {0x00, 0x55, 0x00, 0x55},  // blue, high: two literal runs of one
        {0x01, 0x66, 0x99, 0x00},  // blue, low, padded
    };
    const std::vector<unsigned char> fragment = fragment_of(segments);
    const auto samples = decode_rle_frame(fragment.data(), fragment.size(), {1, 2, 3, 2});
    ASSERT_TRUE(samples);
    const std::vector<unsigned char> expected = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55,
                                                 0x77, 0x11, 0x88, 0x33, 0x99, 0x55};
    EXPECT_EQ(*samples, expected);
}

TEST(RleFrame, RefusesAFrameThatIsNotItsLayout) {
    const std::vector<unsigned char> grey = fragment_of({{0x03, 1, 2, 3, 4}});
    EXPECT_TRUE(decode_rle_frame(grey.data(), grey.size(), {2, 2, 1, 1}));
    EXPECT_FALSE(decode_rle_frame(grey.data(), grey.size(), {2, 2, 1, 2}));  // segments
    EXPECT_FALSE(decode_rle_frame(grey.data(), grey.size(), {3, 2, 1, 1}));  // too few bytes
    const std::vector<unsigned char> cut = fragment_of({{0x05, 1, 2}});      // literal cut short
    EXPECT_FALSE(decode_rle_frame(cut.data(), cut.size(), {1, 2, 1, 1}));
    std::vector<unsigned char> wild = grey;
    wild[4] = 0xFF;  // an offset past the fragment
    EXPECT_FALSE(decode_rle_frame(wild.data(), wild.size(), {2, 2, 1, 1}));
    EXPECT_FALSE(decode_rle_frame(grey.data(), 10, {2, 2, 1, 1}));
}

}  // namespace
}  // namespace nivelux
