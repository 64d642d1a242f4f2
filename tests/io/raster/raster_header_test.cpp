/*
 * Checks that the size of an image, and for encoder output its format too, can be read from the
 * start of its bytes. Most tests pass bytes in memory through header_of, which plays the part of a
 * file for the reader's callback; the last one gives the reader a path. The bytes come from
 * OpenCV's encoders, from a JPEG with extra segments spliced in, and from headers assembled field
 * by field with append_le and append_be. Sizes are expected as cv::Size, width first, while
 * cv::Mat takes rows first.
 */
#include "io/raster/raster_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/cut_image_files.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

std::optional<RasterHeader> header_of(const Bytes& bytes) {
    return read_raster_header([&](std::uint64_t offset, unsigned char* out, std::size_t size) {
        // This test must precede the subtraction below, which is unsigned and would wrap for an
        // offset past the end. It also answers for empty input, so memcpy is never reached without
        // data.
        if (offset >= bytes.size()) {
            return std::size_t{0};
        }
        // A request that runs past the end gets a short count, as from a file: with 100 bytes, 32
        // asked for at offset 90 give 10.
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
    });
}

Bytes encoded(const std::string& extension, const cv::Mat& picture) {
    std::vector<uchar> bytes;
    // The fatal ASSERT macros work only in functions returning void, so a failed encode is
    // recorded here and the caller still gets whatever bytes there are.
    EXPECT_TRUE(cv::imencode(extension, picture, bytes)) << extension;
    return Bytes(bytes.begin(), bytes.end());
}

struct Encoded {
    const char* extension;
    int type;
    const char* format;
};

class RasterHeaderOfEncoded : public ::testing::TestWithParam<Encoded> {};

// OpenCV's own encoders write the file; the reader finds their size (67 columns, 45 rows: unlike
// sides catch a swap) and their format, and no prefix of the file gives another size.
TEST_P(RasterHeaderOfEncoded, IsTheEncodersSizeAndNoPrefixLies) {
    const Encoded c = GetParam();
    if (!cv::haveImageWriter(std::string("x") + c.extension)) {
        GTEST_SKIP() << "this OpenCV writes no " << c.extension;
    }
    cv::Mat picture(45, 67, c.type);
    cv::randu(picture, 0, 200);
    const Bytes bytes = encoded(c.extension, picture);
    const std::optional<RasterHeader> header = header_of(bytes);
    ASSERT_TRUE(header.has_value()) << c.extension;
    EXPECT_EQ(header->size, cv::Size(67, 45));
    EXPECT_EQ(header->format, c.format);
    // A prefix may yield no header, but never a wrong one. In a text header holding "67 45", a cut
    // after "67 4" must not be taken for a height of 4.
    for (std::size_t size = 0; size < std::min<std::size_t>(bytes.size(), 2048); ++size) {
        const std::optional<RasterHeader> cut =
            header_of(Bytes(bytes.begin(), bytes.begin() + size));
        if (cut) {
            EXPECT_EQ(cut->size, cv::Size(67, 45)) << c.extension << " cut at " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RasterHeaderOfEncoded,
    ::testing::Values(Encoded{".jpg", CV_8UC3, ".jpg"}, Encoded{".png", CV_16UC3, ".png"},
                      Encoded{".png", CV_8UC1, ".png"}, Encoded{".tif", CV_16UC3, ".tif"},
                      Encoded{".tif", CV_32FC3, ".tif"}, Encoded{".bmp", CV_8UC3, ".bmp"},
                      Encoded{".webp", CV_8UC3, ".webp"}, Encoded{".ppm", CV_8UC3, ".ppm"},
                      Encoded{".pgm", CV_16UC1, ".pgm"}, Encoded{".pbm", CV_8UC1, ".pbm"},
                      Encoded{".pam", CV_8UC3, ".pam"}, Encoded{".pfm", CV_32FC3, ".pfm"},
                      Encoded{".sr", CV_8UC3, ".sr"}, Encoded{".hdr", CV_32FC3, ".hdr"},
                      Encoded{".jp2", CV_8UC3, ".jp2"}, Encoded{".exr", CV_32FC3, ".exr"}),
    [](const auto& info) {
        // Test names may not contain a dot, so the first character is skipped. The index keeps
        // repeated extensions apart: the two PNG entries become png_1 and png_2.
        return std::string(info.param.extension + 1) + "_" + std::to_string(info.index);
    });

TEST(RasterHeader, OfALosslessWebpIsItsSize) {
    cv::Mat picture(23, 37, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<uchar> bytes;
    // A quality above 100 asks OpenCV for lossless WebP, whose bitstream packs width and height as
    // bit fields, each less one: 36 and 22 here.
    ASSERT_TRUE(cv::imencode(".webp", picture, bytes, {cv::IMWRITE_WEBP_QUALITY, 101}));
    const auto header = header_of(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->size, cv::Size(37, 23));
}

// A camera's JPEG carries its EXIF, its thumbnail and an ICC profile in segments before the
// frame header, each up to 64 KiB.
TEST(RasterHeader, OfAJpegStepsOverLargeSegments) {
    cv::Mat picture(23, 37, CV_8UC3, cv::Scalar(9, 9, 9));
    Bytes bytes = encoded(".jpg", picture);
    Bytes segments;
    for (int i = 0; i < 3; ++i) {
        // The markers are 0xFFE1 to 0xFFE3, each with the largest length a segment can declare.
        // That length counts its own two bytes, hence 0xFFFF - 2 bytes of payload, and each
        // segment takes 65537 bytes in all.
        segments.insert(segments.end(), {0xFF, static_cast<std::uint8_t>(0xE1 + i), 0xFF, 0xFF});
        segments.insert(segments.end(), 0xFFFF - 2, 0xAB);
    }
    segments.insert(segments.end(), {0xFF, 0xFF, 0xFF});  // fill bytes before the next marker
    // The segments go in after the two-byte start marker. The last 0xFF is left out because the
    // marker that follows in the encoded file brings its own, so two fill bytes remain in front of
    // it.
    bytes.insert(bytes.begin() + 2, segments.begin(), segments.end() - 1);
    const auto header = header_of(bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->size, cv::Size(37, 23));
}

Bytes bmp_header(std::int32_t width, std::int32_t height) {
    Bytes bytes{'B', 'M'};
    append_le(bytes, 54, 4);  // file size: the header alone
    append_le(bytes, 0, 4);
    append_le(bytes, 54, 4);
    append_le(bytes, 40, 4);
    // The cast keeps the two's complement bits of a negative side: -480 becomes 0xFFFFFE20, which
    // a reader must take as signed to find the 480 rows.
    append_le(bytes, static_cast<std::uint32_t>(width), 4);
    append_le(bytes, static_cast<std::uint32_t>(height), 4);
    append_le(bytes, 1, 2);
    append_le(bytes, 24, 2);
    // The fields above come to 30 bytes; the zeros fill the header up to the 54 it declares and
    // leave its compression field at 0, meaning none.
    bytes.resize(54, 0);
    return bytes;
}

// Appends the lowest size bytes of value, highest first: 5000 in four bytes becomes 00 00 13 88.
void append_be(Bytes& bytes, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Headers written by hand, as other writers make them.
TEST(RasterHeader, OfHandMadeHeadersIsWhatTheyDeclare) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<cv::Size> size;
    };
    Bytes big_endian_tiff{'M', 'M', 0, 42};
    append_be(big_endian_tiff, 8, 4);
    append_be(big_endian_tiff, 2, 2);
    // Tag 256 is the width and 257 the height. 70000 does not fit in 16 bits, so a reader taking
    // only the low half of the value would report 4464.
    for (const auto& [tag, value] : {std::pair{256, 5000}, std::pair{257, 70000}}) {
        append_be(big_endian_tiff, static_cast<std::uint64_t>(tag), 2);
        append_be(big_endian_tiff, 4, 2);  // LONG
        append_be(big_endian_tiff, 1, 4);
        append_be(big_endian_tiff, static_cast<std::uint64_t>(value), 4);
    }
    Bytes big_tiff{'I', 'I', 43, 0, 8, 0, 0, 0};
    // BigTIFF widens offsets, counts and values to eight bytes, written here as two little-endian
    // halves, the low one first.
    append_le(big_tiff, 16, 4);
    append_le(big_tiff, 0, 4);
    append_le(big_tiff, 2, 4);
    append_le(big_tiff, 0, 4);
    // The height comes before the width here, so the entries have to be told apart by tag and not
    // by position.
    for (const auto& [tag, value] : {std::pair{257, 40000u}, std::pair{256, 3u}}) {
        append_le(big_tiff, tag, 2);
        append_le(big_tiff, 16, 2);  // LONG8
        append_le(big_tiff, 1, 4);
        append_le(big_tiff, 0, 4);
        append_le(big_tiff, value, 4);
        append_le(big_tiff, 0, 4);
    }
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // An empty size means that no header may be found. The overlong PPM side exceeds a 32-bit
    // integer and must be refused, not wrapped round, and the two Radiance lines must give one
    // size although their axes are swapped.
    const Case cases[] = {
        {"BMP stored top down", bmp_header(640, -480), cv::Size(640, 480)},
        {"BMP stored bottom up", bmp_header(640, 480), cv::Size(640, 480)},
        {"BMP of no columns", bmp_header(0, 480), std::nullopt},
        {"big-endian TIFF", big_endian_tiff, cv::Size(5000, 70000)},
        {"BigTIFF", big_tiff, cv::Size(3, 40000)},
        {"PPM with comments", text("P6\n# made by hand\n 640 # columns\n480\n255\n"),
         cv::Size(640, 480)},
        {"PAM", text("P7\nWIDTH 12\nHEIGHT 34\nDEPTH 3\nMAXVAL 255\nENDHDR\n"), cv::Size(12, 34)},
        {"PPM with a side too long", text("P6\n6400000000000 480\n255\n"), std::nullopt},
        {"Radiance, columns first", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+X 640 -Y 480\n"),
         cv::Size(640, 480)},
        {"Radiance, rows first", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n"),
         cv::Size(640, 480)},
        {"not an image", text("not an image at all"), std::nullopt},
        {"nothing", Bytes{}, std::nullopt},
        {"PNG signature alone", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto header = header_of(c.bytes);
        EXPECT_EQ(header ? std::optional<cv::Size>(header->size) : std::nullopt, c.size) << c.name;
    }
}

TEST(RasterHeader, OfAFileIsReadFromTheFile) {
    TempFolder folder;
    const auto path = folder / "huge.tif";
    write_bytes(path, tiff_header_only(30000, 20000));
    const auto header = read_raster_header(path);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->size, cv::Size(30000, 20000));
    // A path that cannot be opened gives an empty result, just as unreadable bytes do.
    EXPECT_EQ(read_raster_header(folder / "missing.png"), std::nullopt);
}

}  // namespace
}  // namespace nivelux
