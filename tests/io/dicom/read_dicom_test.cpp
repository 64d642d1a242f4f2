#include "io/dicom/read_dicom.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/declared_size.h"
#include "io/dicom/dicom_file.h"
#include "io/dicom/dicom_lengths.h"
#include "io/open_failure.h"
#include "io/read_image.h"
#include "support/dicom_samples.h"
#include "support/file_bytes.h"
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
            const double r = 0.1 + 0.8 * x / (cols - 1);
            const double g = 0.15 + 0.7 * y / (rows - 1);
            const double b = 0.5 + 0.3 * (x - y) / (cols + rows);
            const cv::Vec3d rgb(r * top, g * top, b * top);
            if (depth == CV_8U) {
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
    return cv::norm(da, db, cv::NORM_L1) / static_cast<double>(a.total() * a.channels());
}

struct Kind {
    const char* name;
    const char* syntax;
    const char* photometric;
    int planar;
    bool colour;
    double largest;  // the most a sample may move: 0 for the lossless kinds
};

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
    EXPECT_EQ(decoded.grey, !kind.colour);
    EXPECT_LE(largest_difference(decoded.image, as_program_picture(stored)), kind.largest);
    // A lossy codec may move a sample at an edge, but not the picture.
    EXPECT_LE(mean_difference(decoded.image, as_program_picture(stored)), 3.0);
    ASSERT_TRUE(decoded.dicom);
    EXPECT_EQ(decoded.dicom->frames, 1);
    EXPECT_TRUE(decoded.further_frames.empty());
    // Every length of a good instance ends within it (a deflated data set is left to GDCM).
    EXPECT_EQ(dicom_file_lengths(folder / "photo.dcm"), kind.syntax == std::string(DEFLATED)
                                                            ? DicomLengths::not_walked
                                                            : DicomLengths::within_file);
}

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
        const cv::Mat bright = photometric == "MONOCHROME2" ? stored : 4095 - stored;
        cv::Mat expected(bright.size(), CV_16U);
        for (int i = 0; i < static_cast<int>(bright.total()); ++i) {
            const int value = bright.at<std::uint16_t>(i / bright.cols, i % bright.cols);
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
        indices.at<std::uint8_t>(i / 8, i % 8) = static_cast<std::uint8_t>(i * 5);
    }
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
    EXPECT_FALSE(decoded.grey);
    cv::Mat expected_rgb(indices.size(), CV_16UC3);
    for (int i = 0; i < static_cast<int>(indices.total()); ++i) {
        expected_rgb.at<cv::Vec3w>(i / 8, i % 8) =
            palette.at<cv::Vec3w>(indices.at<std::uint8_t>(i / 8, i % 8));
    }
    cv::Mat expected = as_program_picture(expected_rgb);
    if (decoded.image.depth() == CV_8U) {  // a palette of 8-bit entries stays 8-bit
        expected.convertTo(expected, CV_8U, 1.0 / 256);
    }
    EXPECT_EQ(largest_difference(decoded.image, expected), 0);
}

// A stereo pair: the first frame is the picture, the second follows it, each decoded alike.
TEST(ReadDicom, KeepsEveryFrameOfAStereoPair) {
    TempFolder folder;
    const cv::Mat left = rgb_gradient(CV_8U);
    cv::Mat right;
    cv::flip(left, right, 1);
    for (const char* syntax : {EXPLICIT_LITTLE, JPEG_LS_LOSSLESS, RLE}) {
        SCOPED_TRACE(syntax);
        DicomSample sample;
        sample.frames = {left, right};
        sample.transfer_syntax = syntax;
        sample.planar_configuration = syntax == std::string(RLE) ? 1 : 0;  // as RLE stores colour
        write_dicom_sample(folder / "pair.dcm", sample);
        const DecodedImage decoded = decode_image(folder / "pair.dcm");
        ASSERT_FALSE(decoded.image.empty());
        ASSERT_EQ(decoded.further_frames.size(), 1u);
        EXPECT_EQ(largest_difference(decoded.image, as_program_picture(left)), 0);
        EXPECT_EQ(largest_difference(decoded.further_frames[0], as_program_picture(right)), 0);
        EXPECT_EQ(decoded.dicom->frames, 2);
        EXPECT_EQ(read_dicom_header(folder / "pair.dcm")->frames, 2);
    }
}

TEST(ReadDicom, TellsTheEyeAndTheDateOnlyWhenTheFileHasThem) {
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
    std::filesystem::copy_file(folder / "photo.png", folder / "PNG000001");

    EXPECT_TRUE(is_dicom_file(folder / "IM000001"));
    EXPECT_FALSE(is_dicom_file(folder / "PNG000001"));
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
    const auto bytes = [](int rows, int cols, int channels, int depth_bytes) {
        return static_cast<std::size_t>(rows) * cols * channels * depth_bytes;
    };
    const std::optional<std::size_t> least = least_declared_peak_bytes(folder / "huge.dcm", bytes);
    ASSERT_TRUE(least);
    EXPECT_EQ(*least, std::size_t{60000} * 60000 * 3);
    EXPECT_TRUE(decode_image(folder / "huge.dcm").image.empty());
}

TEST(ReadDicom, RefusesDamagedInstancesWithTheirCause) {
    struct Case {
        const char* name;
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
        EXPECT_EQ(open_failure_cause(folder / c.name), c.cause);
    }
    std::ofstream(folder / "text.dcm") << "not a DICOM file at all, only words\n";
    EXPECT_TRUE(decode_image(folder / "text.dcm").image.empty());
    EXPECT_EQ(open_failure_cause(folder / "text.dcm"), "damaged DICOM data");
}

}  // namespace
}  // namespace nivelux

namespace nivelux {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The frames pydicom reads from an uncompressed instance (DCMTK's decompression of the one under
// test), as stored: interleaved, little endian, one frame after the other.
std::string pydicom_samples(const fs::path& file, const fs::path& out) {
    fs::create_directories(out);
    const std::string command = std::string(NIVELUX_PYTHON) + " " + NIVELUX_DICOM_CHECK + " " +
                                quoted(file) + " " + quoted(out) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file_bytes(out / (fs::exists(out / "rgb.raw") ? "rgb.raw" : "stored.raw"));
}

cv::Mat frame_of(const std::string& bytes, int index, int rows, int cols, int type) {
    const cv::Mat frame(rows, cols, type);
    const std::size_t size = frame.total() * frame.elemSize();
    if (bytes.size() < size * (index + 1)) {
        ADD_FAILURE() << "pydicom gave " << bytes.size() << " bytes";
        return cv::Mat::zeros(rows, cols, type);
    }
    std::memcpy(frame.data, bytes.data() + size * index, size);
    return frame;
}

// Saturated blocks beside smooth slopes: pure red, green, blue and near-white tissue, where a
// stream taken for the wrong colour space shows at once (red comes out green).
cv::Mat colour_blocks() {
    cv::Mat picture = rgb_gradient(CV_8U, 32, 48);
    picture(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar(255, 0, 0));
    picture(cv::Rect(16, 0, 16, 16)).setTo(cv::Scalar(0, 255, 0));
    picture(cv::Rect(32, 0, 16, 16)).setTo(cv::Scalar(0, 0, 255));
    picture(cv::Rect(0, 16, 16, 16)).setTo(cv::Scalar(245, 235, 240));
    return picture;
}

// The JPEG stream of a one-frame instance: where it starts in the file's bytes.
std::size_t jpeg_stream_at(const std::string& bytes) {
    const std::size_t at = bytes.find("\xff\xd8\xff");
    EXPECT_NE(at, std::string::npos);
    return at;
}

// Takes every APPn segment out of the stream, and mends its fragment's length.
void strip_app_markers(const fs::path& file) {
    std::string bytes = file_bytes(file);
    const std::size_t soi = jpeg_stream_at(bytes);
    std::size_t removed = 0;
    while (static_cast<unsigned char>(bytes[soi + 2]) == 0xFF &&
           (static_cast<unsigned char>(bytes[soi + 3]) & 0xF0) == 0xE0) {
        const std::size_t length = (static_cast<unsigned char>(bytes[soi + 4]) << 8) |
                                   static_cast<unsigned char>(bytes[soi + 5]);
        bytes.erase(soi + 2, length + 2);
        removed += length + 2;
    }
    std::uint32_t fragment = 0;
    std::memcpy(&fragment, bytes.data() + soi - 4, 4);
    fragment -= static_cast<std::uint32_t>(removed);
    std::memcpy(bytes.data() + soi - 4, &fragment, 4);
    write_file_bytes(file, bytes);
}

// The offset of the stream's segment of marker `code` (FF code) in the file's bytes, walking the
// segments from the start of the stream.
std::size_t segment_at(const std::string& bytes, unsigned char code) {
    std::size_t at = jpeg_stream_at(bytes) + 2;
    while (at + 4 < bytes.size() && static_cast<unsigned char>(bytes[at + 1]) != code) {
        at += 2 + ((static_cast<unsigned char>(bytes[at + 2]) << 8) |
                   static_cast<unsigned char>(bytes[at + 3]));
    }
    EXPECT_LT(at + 4, bytes.size());
    return at;
}

// Names the frame's components 1, 2 and 3, as most encoders do, instead of 'R', 'G' and 'B', in
// the frame header and in the scan's.
void number_components(const fs::path& file) {
    std::string bytes = file_bytes(file);
    const std::size_t sof = segment_at(bytes, 0xC0);
    const std::size_t sos = segment_at(bytes, 0xDA);
    for (int i = 0; i < 3; ++i) {
        bytes[sof + 10 + 3 * i] = static_cast<char>(i + 1);
        bytes[sos + 5 + 2 * i] = static_cast<char>(i + 1);
    }
    write_file_bytes(file, bytes);
}

void name_colour(const fs::path& file, const std::string& photometric) {
    run("dcmodify -nb -m '(0028,0004)=" + photometric + "' " + quoted(file));
}

struct JpegCase {
    const char* name;
    const char* encode;       // dcmcjpeg's options; empty: GDCM's encoder
    bool strip_markers;       // every APP marker taken out
    bool numbered;            // components 1, 2, 3
    const char* photometric;  // what the file is made to say; empty: what the encoder said
    // dcmdjpeg's colour option: +cg, libjpeg's reading of the stream's own markers; +cp, the
    // file's Photometric Interpretation, for a stream that says nothing of its colour.
    const char* reference;
};

const JpegCase kJpegCases[] = {
    {"DcmtkRgbAdobe", "+eb +cr", false, false, "", "+cg"},
    {"DcmtkRgbAdobeNamedYbr", "+eb +cr", false, false, "YBR_FULL_422", "+cg"},
    {"DcmtkRgbNoMarkerRgbIds", "+eb +cr", true, false, "", "+cg"},
    {"DcmtkRgbNoMarkerNumbered", "+eb +cr", true, true, "", "+cp"},
    {"DcmtkExtendedRgbAdobe", "+ee +cr", false, false, "", "+cg"},
    {"DcmtkYcbcrJfif", "+eb +cy", false, false, "", "+cg"},
    {"DcmtkYcbcrJfifNamedRgb", "+eb +cy", false, false, "RGB", "+cg"},
    {"DcmtkYcbcrNoMarker", "+eb +cy", true, false, "", "+cp"},
    {"DcmtkYcbcrNoMarkerNamedRgb", "+eb +cy", true, false, "RGB", "+cg"},
    {"GdcmNamedRgb", "", false, false, "", "+cg"},
    {"GdcmNamedYbr", "", false, false, "YBR_FULL_422", "+cg"},
};

class JpegColour : public ::testing::TestWithParam<JpegCase> {};

// Whatever the stream holds and whatever the file calls it, the colours are DCMTK's decoding's
// and the picture's own.
TEST_P(JpegColour, DecodesAsDcmtkDoes) {
    const JpegCase& c = GetParam();
    TempFolder folder;
    const cv::Mat stored = colour_blocks();
    DicomSample sample;
    sample.frames = {stored};
    const fs::path file = folder / "jpeg.dcm";
    if (std::string(c.encode).empty()) {
        sample.transfer_syntax = JPEG_BASELINE;
        write_dicom_sample(file, sample);
    } else {
        write_dicom_sample(folder / "raw.dcm", sample);
        run(std::string("dcmcjpeg ") + c.encode + " " + quoted(folder / "raw.dcm") + " " +
            quoted(file));
    }
    if (c.strip_markers) {
        strip_app_markers(file);
    }
    if (c.numbered) {
        number_components(file);
    }
    if (!std::string(c.photometric).empty()) {
        name_colour(file, c.photometric);
    }
    run(std::string("dcmdjpeg ") + c.reference + " " + quoted(file) + " " +
        quoted(folder / "dcmtk.dcm"));
    const cv::Mat dcmtk = frame_of(pydicom_samples(folder / "dcmtk.dcm", folder / "pydicom"), 0,
                                   stored.rows, stored.cols, CV_8UC3);

    const DecodedImage decoded = decode_image(file);
    ASSERT_FALSE(decoded.image.empty());
    EXPECT_LE(mean_difference(decoded.image, as_program_picture(dcmtk)), 2.0);
    // The other colour space would be some 100 levels away.
    EXPECT_LE(mean_difference(decoded.image, as_program_picture(stored)), 5.0);
}

INSTANTIATE_TEST_SUITE_P(ReadDicom, JpegColour, ::testing::ValuesIn(kJpegCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RleCase {
    const char* name;
    int depth;
    bool colour;
    int frames;
    bool dcmtk;  // made by dcmcrle; otherwise by GDCM's encoder
};

const RleCase kRleCases[] = {
    {"Grey8", CV_8U, false, 1, true},
    {"Grey16", CV_16U, false, 1, true},
    {"Rgb8", CV_8U, true, 1, true},
    {"Rgb16", CV_16U, true, 1, true},
    {"Rgb16TwoFrames", CV_16U, true, 2, true},
    {"Grey16ThreeFrames", CV_16U, false, 3, true},
    {"Rgb8TwoFrames", CV_8U, true, 2, true},
    {"GdcmRgb16", CV_16U, true, 1, false},
    {"GdcmGrey16TwoFrames", CV_16U, false, 2, false},
};

class RleSegments : public ::testing::TestWithParam<RleCase> {};

// RLE is lossless: every sample comes back as stored, as dcmdrle and pydicom give it.
TEST_P(RleSegments, DecodeExactly) {
    const RleCase& c = GetParam();
    TempFolder folder;
    DicomSample sample;
    for (int i = 0; i < c.frames; ++i) {
        cv::Mat frame = c.colour ? rgb_gradient(c.depth)
                                 : grey_gradient(c.depth, c.depth == CV_8U ? 255 : 65535);
        if (i % 2 == 1) {
            cv::flip(frame, frame, 1);
        }
        frame += cv::Scalar::all(i * 3);
        sample.frames.push_back(frame);
    }
    sample.photometric = c.colour ? "RGB" : "MONOCHROME2";
    sample.sop_class = c.depth == CV_8U ? OP_8_BIT_SOP_CLASS : OP_16_BIT_SOP_CLASS;
    const fs::path file = folder / "rle.dcm";
    if (c.dcmtk) {
        write_dicom_sample(folder / "raw.dcm", sample);
        run("dcmcrle " + quoted(folder / "raw.dcm") + " " + quoted(file));
    } else {
        sample.transfer_syntax = RLE;
        sample.planar_configuration = c.colour ? 1 : 0;
        write_dicom_sample(file, sample);
    }
    run("dcmdrle " + quoted(file) + " " + quoted(folder / "dcmtk.dcm"));
    const std::string reference = pydicom_samples(folder / "dcmtk.dcm", folder / "pydicom");

    const DecodedImage decoded = decode_image(file);
    ASSERT_FALSE(decoded.image.empty());
    ASSERT_EQ(decoded.further_frames.size(), static_cast<std::size_t>(c.frames - 1));
    const int type = sample.frames[0].type();
    for (int i = 0; i < c.frames; ++i) {
        SCOPED_TRACE(i);
        const cv::Mat& got = i == 0 ? decoded.image : decoded.further_frames[i - 1];
        const cv::Mat dcmtk =
            frame_of(reference, i, sample.frames[0].rows, sample.frames[0].cols, type);
        EXPECT_EQ(largest_difference(dcmtk, sample.frames[i]), 0);
        EXPECT_EQ(largest_difference(got, as_program_picture(dcmtk)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadDicom, RleSegments, ::testing::ValuesIn(kRleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uncompressed YBR_FULL_422: each pair of a row's pixels has its two luma samples and one pair of
// chroma, which both pixels take; pydicom reads it so.
TEST(ReadDicom, DecodesUncompressedYbrFull422AsPydicom) {
    TempFolder folder;
    const cv::Mat stored = colour_blocks();
    DicomSample sample;
    sample.frames = {stored, stored.clone()};
    cv::flip(sample.frames[1], sample.frames[1], 0);
    sample.photometric = "YBR_FULL_422";
    write_dicom_sample(folder / "ybr.dcm", sample);
    const std::string reference = pydicom_samples(folder / "ybr.dcm", folder / "pydicom");

    const DecodedImage decoded = decode_image(folder / "ybr.dcm");
    ASSERT_FALSE(decoded.image.empty());
    ASSERT_EQ(decoded.further_frames.size(), 1u);
    EXPECT_FALSE(decoded.grey);
    for (int i = 0; i < 2; ++i) {
        const cv::Mat& got = i == 0 ? decoded.image : decoded.further_frames[0];
        const cv::Mat pydicom = frame_of(reference, i, stored.rows, stored.cols, CV_8UC3);
        EXPECT_LE(largest_difference(got, as_program_picture(pydicom)), 2);
        EXPECT_LE(mean_difference(got, as_program_picture(sample.frames[i])), 3.0);
    }
}

// Signed samples are moved up by half their range, so that brightness keeps its order: in 16 bits
// -1000 is 32768 - 1000 = 31768; in 12 bits it is 2048 - 1000 = 1048 of 4095, stretched over 16
// bits to 1048 * 65535 / 4095 = 16771.7, so 16772.
TEST(ReadDicom, KeepsTheOrderOfSignedSamples) {
    struct Case {
        int bits;
        int expected_at_minus_1000;
    };
    for (const Case c : {Case{16, 31768}, Case{12, 16772}}) {
        SCOPED_TRACE(c.bits);
        TempFolder folder;
        const int values[] = {-2000, -1000, -1, 0, 1, 1000, 2000};
        cv::Mat frame(1, 7, CV_16U);
        for (int i = 0; i < 7; ++i) {
            // Two's complement over the 16 bits allocated, as writers store it.
            frame.at<std::uint16_t>(0, i) = static_cast<std::uint16_t>(values[i] & 0xFFFF);
        }
        DicomSample sample;
        sample.frames = {frame};
        sample.photometric = "MONOCHROME2";
        sample.bits_stored = c.bits;
        sample.signed_samples = true;
        sample.sop_class = OP_16_BIT_SOP_CLASS;
        write_dicom_sample(folder / "signed.dcm", sample);
        const DecodedImage decoded = decode_image(folder / "signed.dcm");
        ASSERT_EQ(decoded.image.type(), CV_16UC3);
        for (int i = 1; i < 7; ++i) {
            EXPECT_LT(decoded.image.at<cv::Vec3w>(0, i - 1)[0],
                      decoded.image.at<cv::Vec3w>(0, i)[0])
                << values[i - 1] << " and " << values[i];
        }
        EXPECT_EQ(decoded.image.at<cv::Vec3w>(0, 1)[0], c.expected_at_minus_1000);
    }
}

// Most single-frame VL Photographic and Secondary Capture writers leave Number of Frames out.
TEST(ReadDicom, ReadsAnInstanceWithoutNumberOfFrames) {
    TempFolder folder;
    DicomSample sample;
    sample.frames = {rgb_gradient(CV_8U)};
    sample.number_of_frames = false;
    write_dicom_sample(folder / "single.dcm", sample);
    ASSERT_EQ(file_bytes(folder / "single.dcm").find(std::string("\x28\x00\x08\x00", 4)),
              std::string::npos);
    const DecodedImage decoded = decode_image(folder / "single.dcm");
    ASSERT_FALSE(decoded.image.empty());
    EXPECT_EQ(largest_difference(decoded.image, as_program_picture(sample.frames[0])), 0);
    EXPECT_EQ(decoded.dicom->frames, 1);
    EXPECT_EQ(read_dicom_header(folder / "single.dcm")->frames, 1);
}

// The image's laterality first, the series' when the image gives none; both eyes are OU.
TEST(ReadDicom, TakesTheEyeFromTheSeriesWhenTheImageGivesNone) {
    struct Case {
        const char* image;
        const char* series;
        const char* eye;
    };
    const Case cases[] = {
        {"", "R", "OD"}, {"", "L", "OS"}, {"", "B", "OU"}, {"B", "", "OU"}, {"L", "R", "OS"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + "/" + c.series);
        DicomSample sample;
        sample.frames = {rgb_gradient(CV_8U, 4, 4)};
        sample.laterality = c.image;
        sample.series_laterality = c.series;
        write_dicom_sample(folder / "eye.dcm", sample);
        const DecodedImage decoded = decode_image(folder / "eye.dcm");
        ASSERT_TRUE(decoded.dicom);
        EXPECT_EQ(decoded.dicom->laterality, c.eye);
    }
}

// The window holding photos of several gigabytes still reads a camera's frame: the child's limit
// counts from what the process holds.
TEST(ReadDicom, DecodesARealFrameWhenTheProcessHoldsGigabytes) {
    constexpr std::size_t HELD = std::size_t{4} << 30;
    void* held = ::mmap(nullptr, HELD, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(held, MAP_FAILED);
    TempFolder folder;
    DicomSample sample;
    sample.frames = {rgb_gradient(CV_8U, 1728, 2592)};
    sample.transfer_syntax = JPEG_BASELINE;
    sample.photometric = "YBR_FULL_422";
    write_dicom_sample(folder / "camera.dcm", sample);
    const DecodedImage decoded = decode_image(folder / "camera.dcm");
    ::munmap(held, HELD);
    ASSERT_EQ(decoded.image.size(), cv::Size(2592, 1728));
    EXPECT_LE(mean_difference(decoded.image, as_program_picture(sample.frames[0])), 3.0);
}

// What is no photo is refused, each for its own reason.
TEST(ReadDicom, RefusesWhatIsNoPhotoEachForItsReason) {
    TempFolder folder;
    write_dicom_32_bit(folder / "float.dcm");
    write_dicom_1_bit(folder / "segmentation.dcm");
    write_dicom_without_pixels(folder / "nopixels.dcm");
    const std::pair<const char*, const char*> cases[] = {
        {"float.dcm", "32-bit samples, more than the 16 this program reads"},
        {"segmentation.dcm", "1-bit samples (a segmentation, not a photo)"},
        {"nopixels.dcm", "no picture in the DICOM file"},
    };
    for (const auto& [name, cause] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(decode_image(folder / name).image.empty());
        EXPECT_EQ(open_failure_cause(folder / name), cause);
    }
}

// A length past the file's end is found by walking the elements, before GDCM makes room for it:
// the file meta information's group length, an element's, a sequence item's, in every byte order
// and with the preamble or without it.
TEST(ReadDicom, FindsEveryLengthPastTheEndOfTheFile) {
    TempFolder folder;
    DicomSample sample;
    sample.frames = {rgb_gradient(CV_8U, 4, 4)};
    write_dicom_sample(folder / "good.dcm", sample);
    run("dcmconv +tb " + quoted(folder / "good.dcm") + " " + quoted(folder / "big.dcm"));
    run("dcmconv +ti " + quoted(folder / "good.dcm") + " " + quoted(folder / "implicit.dcm"));
    const std::string good = file_bytes(folder / "good.dcm");
    write_file_bytes(folder / "bare.dcm", good.substr(132));  // no preamble, no DICM mark
    for (const char* name : {"good.dcm", "big.dcm", "implicit.dcm", "bare.dcm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dicom_file_lengths(folder / name), DicomLengths::within_file);
        EXPECT_FALSE(decode_image(folder / name).image.empty());
    }

    struct Damage {
        const char* name;
        std::size_t at;  // the length's last byte, made 0x01
    };
    const std::size_t group_length = good.find(std::string("\x02\x00\x00\x00UL\x04\x00", 8));
    // Anatomic Region Sequence's first item, of undefined length as written: its first element's.
    const std::size_t region = good.find(std::string("\x08\x00\x18\x22SQ", 6));
    const std::size_t code_value = good.find(std::string("\x08\x00\x00\x01SH", 6), region);
    ASSERT_NE(group_length, std::string::npos);
    ASSERT_NE(code_value, std::string::npos);
    const Damage damages[] = {
        {"group.dcm", group_length + 11},  // 0x010000xx
        {"element.dcm", code_value + 7},   // a short length: 0x01xx
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string bytes = good;
        bytes[d.at] = '\x01';
        write_file_bytes(folder / d.name, bytes);
        EXPECT_EQ(dicom_file_lengths(folder / d.name), DicomLengths::past_its_end);
        EXPECT_FALSE(read_dicom_header(folder / d.name));
        EXPECT_TRUE(decode_image(folder / d.name).image.empty());
        EXPECT_EQ(open_failure_cause(folder / d.name), "DICOM data cut short");
    }
    std::string bare = good.substr(132);
    bare[group_length - 132 + 11] = '\x01';
    write_file_bytes(folder / "bare-group.dcm", bare);
    EXPECT_EQ(dicom_file_lengths(folder / "bare-group.dcm"), DicomLengths::past_its_end);
}

}  // namespace
}  // namespace nivelux
