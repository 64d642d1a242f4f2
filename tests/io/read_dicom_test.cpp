/*
 * Tests DICOM reading by writing small instances with known pixels and comparing what decode_image
 * returns with the picture they were made from. The source pictures are built in RGB or grey;
 * as_program_picture turns them into the BGR form expected back, and largest_difference or
 * mean_difference measures the gap. Around that core, other tests check the facts taken from the
 * header, how an instance is recognised, the size declared before decoding, and the cause reported
 * when a file cannot be opened. Each test works in a folder of its own.
 */
#include "io/read_dicom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/declared_size.h"
#include "io/dicom_file.h"
#include "io/open_failure.h"
#include "io/read_image.h"
#include "support/dicom_samples.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

// A picture with smooth gradients and no two neighbours alike, in RGB order, so that a lossy
// codec stays close and a swapped channel or a flipped row shows.
cv::Mat rgb_gradient(int depth, int rows = 24, int cols = 32) {
    const double top = depth == CV_8U ? 255.0 : 65535.0;
    cv::Mat picture(rows, cols, CV_MAKETYPE(depth, 3));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Red rises with the column from 0.1 to 0.9 of the range, green with the row from 0.15
            // to 0.85, and blue varies along the diagonal around 0.5, so no sample reaches either
            // end and clips. The divisions need at least two rows and two columns.
            const double r = 0.1 + 0.8 * x / (cols - 1);
            const double g = 0.15 + 0.7 * y / (rows - 1);
            const double b = 0.5 + 0.3 * (x - y) / (cols + rows);
            const cv::Vec3d rgb(r * top, g * top, b * top);
            if (depth == CV_8U) {
                // The conversion from Vec3d rounds and saturates each channel, unlike the
                // static_cast in grey_gradient, which cuts the fraction off.
                picture.at<cv::Vec3b>(y, x) = rgb;
            } else {
                picture.at<cv::Vec3w>(y, x) = rgb;
            }
        }
    }
    return picture;
}

cv::Mat grey_gradient(int depth, int top, int rows = 24, int cols = 32) {
    cv::Mat picture(rows, cols, depth);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The ramp runs through the picture row by row, from 5 to 95 per cent of top: 12 to
            // 242 for 255. At the default size one row down is worth about 9.6 levels, so swapped
            // rows show. top is separate from depth so that 12-bit values, up to 4095, can sit in
            // 16-bit samples.
            const double value = top * (0.05 + 0.9 * (x + y * cols) / (rows * cols - 1.0));
            if (depth == CV_8U) {
                picture.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(value);
            } else {
                picture.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(value);
            }
        }
    }
    return picture;
}

// What the program is to work on: BGR, grey widened to three equal channels.
cv::Mat as_program_picture(const cv::Mat& stored) {
    cv::Mat bgr;
    cv::cvtColor(stored, bgr, stored.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_RGB2BGR);
    return bgr;
}

// Gives the largest change of a single sample. Both sides go to 64-bit floats first because
// cv::norm refuses pictures of different types; size and channel count must still agree.
double largest_difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    return cv::norm(da, db, cv::NORM_INF);
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    // The L1 norm sums over all channels while total() counts pixels, hence the factor: a 32 by 24
    // colour picture has 768 * 3 = 2304 samples. An empty picture would divide by zero, so callers
    // first assert that there is one.
    return cv::norm(da, db, cv::NORM_L1) / static_cast<double>(a.total() * a.channels());
}

struct Kind {
    const char* name;
    const char* syntax;
    const char* photometric;
    // 0 interleaves the samples of each pixel; 1 stores each colour plane whole, one after the
    // other.
    int planar;
    bool colour;
    double largest;  // the most a sample may move: 0 for the lossless kinds
};

// The limits follow from the coding. YBR_FULL is allowed 2 even without lossy compression, since
// going to luma and chroma and back rounds to whole numbers. The reversible transform of JPEG 2000
// (RCT) must return every sample, while the irreversible one (ICT) and the DCT-based JPEG kinds
// get 24.
const Kind kKinds[] = {
    {"ImplicitRgb", IMPLICIT_LITTLE, "RGB", 0, true, 0},
    {"ExplicitRgb", EXPLICIT_LITTLE, "RGB", 0, true, 0},
    {"ExplicitRgbPlanar", EXPLICIT_LITTLE, "RGB", 1, true, 0},
    {"DeflatedRgb", DEFLATED, "RGB", 0, true, 0},
    {"ExplicitYbrFull", EXPLICIT_LITTLE, "YBR_FULL", 0, true, 2},
    {"JpegBaselineYbr422", JPEG_BASELINE, "YBR_FULL_422", 0, true, 24},
    {"JpegExtendedYbr422", JPEG_EXTENDED, "YBR_FULL_422", 0, true, 24},
    {"JpegLosslessRgb", JPEG_LOSSLESS_SV1, "RGB", 0, true, 0},
    {"JpegLsRgb", JPEG_LS_LOSSLESS, "RGB", 0, true, 0},
    {"JpegLsNearRgb", JPEG_LS_NEAR, "RGB", 0, true, 8},
    {"RleRgb", RLE, "RGB", 1, true, 0},
    {"RleYbrFull", RLE, "YBR_FULL", 1, true, 2},
    {"Jpeg2000Rct", JPEG_2000_LOSSLESS, "YBR_RCT", 0, true, 0},
    {"Jpeg2000Ict", JPEG_2000, "YBR_ICT", 0, true, 24},
    {"ExplicitGrey", EXPLICIT_LITTLE, "MONOCHROME2", 0, false, 0},
    {"JpegBaselineGrey", JPEG_BASELINE, "MONOCHROME2", 0, false, 24},
    {"JpegLsGrey", JPEG_LS_LOSSLESS, "MONOCHROME2", 0, false, 0},
    {"RleGrey", RLE, "MONOCHROME2", 0, false, 0},
    {"Jpeg2000Grey", JPEG_2000_LOSSLESS, "MONOCHROME2", 0, false, 0},
};

class DicomKinds : public ::testing::TestWithParam<Kind> {};

// Every transfer syntax and colour space reaches the program as the same picture.
TEST_P(DicomKinds, DecodeToTheStoredPicture) {
    const Kind& kind = GetParam();
    TempFolder folder;
    const cv::Mat stored = kind.colour ? rgb_gradient(CV_8U) : grey_gradient(CV_8U, 255);
    DicomSample sample;
    sample.frames = {stored};
    sample.transfer_syntax = kind.syntax;
    sample.photometric = kind.photometric;
    sample.planar_configuration = kind.planar;
    write_dicom_sample(folder / "photo.dcm", sample);

    const DecodedImage decoded = decode_image(folder / "photo.dcm");
    ASSERT_FALSE(decoded.image.empty());
    EXPECT_EQ(decoded.image.type(), CV_8UC3);
    // A grey instance also arrives with three channels, so this flag is what still tells it from a
    // colour one.
    EXPECT_EQ(decoded.grey, !kind.colour);
    EXPECT_LE(largest_difference(decoded.image, as_program_picture(stored)), kind.largest);
    // A lossy codec may move a sample at an edge, but not the picture.
    EXPECT_LE(mean_difference(decoded.image, as_program_picture(stored)), 3.0);
    ASSERT_TRUE(decoded.dicom);
    EXPECT_EQ(decoded.dicom->frames, 1);
    EXPECT_TRUE(decoded.further_frames.empty());
}

// The name of each kind becomes part of a test name, so it has to be unique and made of letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(ReadDicom, DicomKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadDicom, KeepsSixteenBitColourAtItsDepth) {
    TempFolder folder;
    const cv::Mat stored = rgb_gradient(CV_16U);
    DicomSample sample;
    sample.frames = {stored};
    sample.sop_class = OP_16_BIT_SOP_CLASS;
    write_dicom_sample(folder / "photo.dcm", sample);
    const DecodedImage decoded = decode_image(folder / "photo.dcm");
    ASSERT_EQ(decoded.image.type(), CV_16UC3);
    EXPECT_EQ(largest_difference(decoded.image, as_program_picture(stored)), 0);
    // The sample's bits_stored was left at its default, and the reader must report the full 16.
    EXPECT_EQ(decoded.dicom->bits_stored, 16);
}

// A 12-bit grey instance is stretched over the 16 bits it is stored in, as a 16-bit photo fills
// them (4095 becomes 65535, 1 becomes 16), and MONOCHROME1, where the smallest value is white,
// is turned over within its 12 bits first.
TEST(ReadDicom, StretchesTwelveBitGreyOverSixteenAndTurnsMonochromeOneOver) {
    TempFolder folder;
    const cv::Mat stored = grey_gradient(CV_16U, 4095);
    for (const std::string photometric : {"MONOCHROME2", "MONOCHROME1"}) {
        SCOPED_TRACE(photometric);
        DicomSample sample;
        sample.frames = {stored};
        sample.photometric = photometric;
        sample.bits_stored = 12;
        sample.sop_class = OP_16_BIT_SOP_CLASS;
        write_dicom_sample(folder / "grey.dcm", sample);
        const DecodedImage decoded = decode_image(folder / "grey.dcm");
        ASSERT_EQ(decoded.image.type(), CV_16UC3);
        EXPECT_TRUE(decoded.grey);
        // The turn-over uses 4095, not 65535, and comes before the stretch: a stored 1 in
        // MONOCHROME1 becomes 4094 and only then 65519.
        const cv::Mat bright = photometric == "MONOCHROME2" ? stored : 4095 - stored;
        cv::Mat expected(bright.size(), CV_16U);
        for (int i = 0; i < static_cast<int>(bright.total()); ++i) {
            const int value = bright.at<std::uint16_t>(i / bright.cols, i % bright.cols);
            // Adding half the divisor rounds to the nearest value: 137 gives 2193, where plain
            // division would give 2192. The largest product, 4095 * 65535, still fits in an int.
            expected.at<std::uint16_t>(i / bright.cols, i % bright.cols) =
                static_cast<std::uint16_t>((value * 65535 + 4095 / 2) / 4095);
        }
        EXPECT_EQ(largest_difference(decoded.image, as_program_picture(expected)), 0);
        EXPECT_EQ(decoded.dicom->bits_stored, 12);
    }
}

TEST(ReadDicom, LooksEveryIndexUpInThePalette) {
    TempFolder folder;
    cv::Mat indices(6, 8, CV_8U);
    for (int i = 0; i < static_cast<int>(indices.total()); ++i) {
        // The 48 indices run from 0 to 235 in steps of 5, so they reach across the table without
        // overflowing 8 bits.
        indices.at<std::uint8_t>(i / 8, i % 8) = static_cast<std::uint8_t>(i * 5);
    }
    // One entry for each possible index. Red rises, green falls and blue climbs in four steps, so
    // a swapped channel or a wrong entry shows. Each value is a multiple of 256, so keeping just
    // the high byte loses nothing.
    cv::Mat palette(256, 1, CV_16UC3);
    for (int i = 0; i < 256; ++i) {
        // GDCM keeps the high byte of each entry of a palette for 8-bit indices.
        palette.at<cv::Vec3w>(i) = cv::Vec3w(static_cast<std::uint16_t>(i * 256),
                                             static_cast<std::uint16_t>((255 - i) * 256),
                                             static_cast<std::uint16_t>((i / 64) * 80 * 256));
    }
    DicomSample sample;
    sample.frames = {indices};
    sample.photometric = "PALETTE COLOR";
    sample.palette = palette;
    write_dicom_sample(folder / "palette.dcm", sample);

    const DecodedImage decoded = decode_image(folder / "palette.dcm");
    ASSERT_FALSE(decoded.image.empty());
    ASSERT_EQ(decoded.image.channels(), 3);
    // The file stores one channel per pixel, but a looked-up picture must not be marked grey.
    EXPECT_FALSE(decoded.grey);
    cv::Mat expected_rgb(indices.size(), CV_16UC3);
    for (int i = 0; i < static_cast<int>(indices.total()); ++i) {
        expected_rgb.at<cv::Vec3w>(i / 8, i % 8) =
            palette.at<cv::Vec3w>(indices.at<std::uint8_t>(i / 8, i % 8));
    }
    cv::Mat expected = as_program_picture(expected_rgb);
    if (decoded.image.depth() == CV_8U) {  // a palette of 8-bit entries stays 8-bit
        // The division is exact: index 235 has the entry (60160, 5120, 61440), which becomes (235,
        // 20, 240).
        expected.convertTo(expected, CV_8U, 1.0 / 256);
    }
    EXPECT_EQ(largest_difference(decoded.image, expected), 0);
}

// A stereo pair: the first frame is the picture, the second follows it, each decoded alike.
TEST(ReadDicom, KeepsEveryFrameOfAStereoPair) {
    TempFolder folder;
    const cv::Mat left = rgb_gradient(CV_8U);
    cv::Mat right;
    // Mirroring left to right makes the second frame differ from the first, so a decoder that
    // returned the first one twice would fail.
    cv::flip(left, right, 1);
    for (const char* syntax : {EXPLICIT_LITTLE, JPEG_LS_LOSSLESS, RLE}) {
        SCOPED_TRACE(syntax);
        DicomSample sample;
        sample.frames = {left, right};
        sample.transfer_syntax = syntax;
        // One side is made a std::string so that the text is compared; two char pointers would
        // compare addresses.
        sample.planar_configuration = syntax == std::string(RLE) ? 1 : 0;  // as RLE stores colour
        write_dicom_sample(folder / "pair.dcm", sample);
        const DecodedImage decoded = decode_image(folder / "pair.dcm");
        ASSERT_FALSE(decoded.image.empty());
        // further_frames leaves out the picture itself, so two frames give one entry here while
        // the frame count below is 2.
        ASSERT_EQ(decoded.further_frames.size(), 1u);
        EXPECT_EQ(largest_difference(decoded.image, as_program_picture(left)), 0);
        EXPECT_EQ(largest_difference(decoded.further_frames[0], as_program_picture(right)), 0);
        EXPECT_EQ(decoded.dicom->frames, 2);
        EXPECT_EQ(read_dicom_header(folder / "pair.dcm")->frames, 2);
    }
}

TEST(ReadDicom, TellsTheEyeAndTheDateOnlyWhenTheFileHasThem) {
    // The first two fields go into the file and the last two are what must come out: R and L
    // become OD and OS, the date gains dashes, and an empty field stays empty instead of turning
    // into a guess.
    struct Case {
        const char* laterality;
        const char* date;
        const char* eye;
        const char* shown_date;
    };
    const Case cases[] = {
        {"R", "20240517", "OD", "2024-05-17"},
        {"L", "", "OS", ""},
        {"", "19991231", "", "1999-12-31"},
        {"", "", "", ""},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.laterality) + " " + c.date);
        DicomSample sample;
        sample.frames = {rgb_gradient(CV_8U, 4, 4)};
        sample.laterality = c.laterality;
        sample.acquisition_date = c.date;
        write_dicom_sample(folder / "eye.dcm", sample);
        const DecodedImage decoded = decode_image(folder / "eye.dcm");
        ASSERT_TRUE(decoded.dicom);
        EXPECT_EQ(decoded.dicom->laterality, c.eye);
        EXPECT_EQ(decoded.dicom->acquisition_date, c.shown_date);
    }
}

// Archives export instances with no extension: the DICM mark tells them, and nothing else does.
TEST(ReadDicom, TellsAnInstanceWithNoExtensionByItsMark) {
    TempFolder folder;
    DicomSample sample;
    sample.frames = {rgb_gradient(CV_8U)};
    write_dicom_sample(folder / "IM000001", sample);
    cv::imwrite((folder / "photo.png").string(), rgb_gradient(CV_8U));
    // The same PNG bytes without an extension show that a bare name is not enough to be taken for
    // DICOM.
    std::filesystem::copy_file(folder / "photo.png", folder / "PNG000001");

    EXPECT_TRUE(is_dicom_file(folder / "IM000001"));
    EXPECT_FALSE(is_dicom_file(folder / "PNG000001"));
    // Nothing was written under this name, so the answer can come only from the extension, which
    // is matched in upper case too.
    EXPECT_TRUE(is_dicom_file(folder / "named.DCM"));  // by its name, whatever it holds
    EXPECT_EQ(largest_difference(decode_image(folder / "IM000001").image,
                                 as_program_picture(rgb_gradient(CV_8U))),
              0);
    EXPECT_EQ(declared_image_size(folder / "IM000001"), cv::Size(32, 24));
    EXPECT_FALSE(decode_image(folder / "PNG000001").dicom);
}

// A header declaring far more than memory holds is known for what it is before any decode.
TEST(ReadDicom, DeclaresTheSizeOfAHugeInstanceWithoutItsPixels) {
    TempFolder folder;
    write_dicom_huge_declared(folder / "huge.dcm");
    EXPECT_EQ(declared_image_size(folder / "huge.dcm"), cv::Size(60000, 60000));
    // Stands in for the program's own memory estimate and counts only the raw pixels, so the
    // expected figure can be worked out by hand. The cast comes first because 60000 * 60000
    // already overflows an int.
    const auto bytes = [](int rows, int cols, int channels, int depth_bytes) {
        return static_cast<std::size_t>(rows) * cols * channels * depth_bytes;
    };
    const std::optional<std::size_t> least = least_declared_peak_bytes(folder / "huge.dcm", bytes);
    ASSERT_TRUE(least);
    // Three channels of one byte each make 10,800,000,000 bytes, more than 32 bits can count.
    EXPECT_EQ(*least, std::size_t{60000} * 60000 * 3);
    EXPECT_TRUE(decode_image(folder / "huge.dcm").image.empty());
}

TEST(ReadDicom, RefusesDamagedInstancesWithTheirCause) {
    struct Case {
        const char* name;
        // Each writer produces its own kind of damage at the path it is given, so a new case needs
        // only a function of this shape and the cause expected.
        void (*write)(const std::filesystem::path&);
        const char* cause;
    };
    const Case cases[] = {
        {"cut.dcm", write_dicom_cut_short, "DICOM data cut short"},
        {"long.dcm", write_dicom_wrong_length, "DICOM data cut short"},
        {"nopixels.dcm", write_dicom_without_pixels, "no picture in the DICOM file"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(folder / c.name);
        EXPECT_TRUE(decode_image(folder / c.name).image.empty());
        // The cause is asked for separately, by path, since the decoded result shows a failure
        // only through its empty image.
        EXPECT_EQ(open_failure_cause(folder / c.name), c.cause);
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. The .dcm name alone makes this text count as DICOM, so the cause
    // speaks of damaged data.
    std::ofstream(folder / "text.dcm") << "not a DICOM file at all, only words\n";
    EXPECT_TRUE(decode_image(folder / "text.dcm").image.empty());
    EXPECT_EQ(open_failure_cause(folder / "text.dcm"), "damaged DICOM data");
}

}  // namespace
}  // namespace nivelux
