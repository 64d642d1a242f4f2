/*
 * Checks what jpeg_stream_is_ycbcr tells of a JPEG's colour from its segments: true, false, or
 * nothing where they do not settle it. The streams are built by hand: segment frames a payload,
 * adobe and frame supply payloads, and colour_of puts the segments between a start marker and a
 * short scan. Text, a cut header and a null pointer of size zero must all give nothing.
 */
#include "io/dicom/jpeg_stream_colour.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nivelux {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes segment(unsigned char code, const Bytes& payload) {
    // The length counts its own two bytes but not the marker, high byte first: JFIF's 14 bytes of
    // payload give 0, 16.
    const std::size_t length = payload.size() + 2;
    Bytes bytes = {0xFF, code, static_cast<unsigned char>(length >> 8),
                   static_cast<unsigned char>(length & 0xFF)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

const Bytes JFIF = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

Bytes adobe(unsigned char transform) {
    return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

// A baseline frame header of 8 x 8 pixels, three components of the given ids and sampling.
Bytes frame(unsigned char a, unsigned char b, unsigned char c, unsigned char luma_sampling) {
    return segment(0xC0, {8, 0, 8, 0, 8, 3, a, luma_sampling, 0, b, 0x11, 1, c, 0x11, 1});
}

std::optional<bool> colour_of(const std::vector<Bytes>& segments) {
    Bytes stream = {0xFF, 0xD8};
    for (const Bytes& s : segments) {
        stream.insert(stream.end(), s.begin(), s.end());
    }
    // The length 12 covers the scan header; the last two bytes stand for coded data.
    const Bytes scan = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0, 0x12, 0x34};
    stream.insert(stream.end(), scan.begin(), scan.end());
    return jpeg_stream_is_ycbcr(stream.data(), stream.size());
}

TEST(JpegStreamColour, TellsTheColourAsLibjpegDoes) {
    struct Case {
        const char* name;
        std::vector<Bytes> segments;
        std::optional<bool> ycbcr;
    };
    // A JFIF or Adobe segment outweighs the component ids. Without either, the ids R, G, B mean
    // RGB and subsampled chroma means YCbCr.
    const Case cases[] = {
        {"jfif", {JFIF, frame(1, 2, 3, 0x22)}, true},
        {"jfif over rgb ids", {JFIF, frame('R', 'G', 'B', 0x11)}, true},
        {"adobe 0", {adobe(0), frame('R', 'G', 'B', 0x11)}, false},
        {"adobe 0 numbered", {adobe(0), frame(1, 2, 3, 0x11)}, false},
        {"adobe 1", {adobe(1), frame(1, 2, 3, 0x11)}, true},
        {"rgb ids", {frame('R', 'G', 'B', 0x11)}, false},
        {"subsampled chroma", {frame(1, 2, 3, 0x21)}, true},
        {"says nothing", {frame(1, 2, 3, 0x11)}, std::nullopt},
        {"other markers first", {segment(0xDB, Bytes(65, 1)), frame('R', 'G', 'B', 0x11)}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour_of(c.segments), c.ycbcr) << c.name;
    }
}

TEST(JpegStreamColour, SaysNothingOfWhatIsNoJpegStream) {
    const Bytes text = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
    EXPECT_EQ(jpeg_stream_is_ycbcr(text.data(), text.size()), std::nullopt);
    Bytes cut = {0xFF, 0xD8};
    const Bytes header = frame('R', 'G', 'B', 0x11);
    // Eight bytes end halfway through the width, though the length field promises 17 after the
    // marker.
    cut.insert(cut.end(), header.begin(), header.begin() + 8);  // the frame header cut short
    EXPECT_EQ(jpeg_stream_is_ycbcr(cut.data(), cut.size()), std::nullopt);
    EXPECT_EQ(jpeg_stream_is_ycbcr(nullptr, 0), std::nullopt);
}

}  // namespace
}  // namespace nivelux
