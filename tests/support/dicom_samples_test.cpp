// The DICOM instances the tests are made of, read back by readers other than GDCM: pydicom (with
// GDCM's Python binding decoding the compressed syntaxes) and dciodvfy.

#include "support/dicom_samples.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Single quotes make the shell take spaces and characters like $ or & in a path literally. The
// path itself must hold no single quote, since that would end the quoting early.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// What pydicom reads in an instance: its attributes, and its pixels as decoded (stored) and as
// RGB (for YBR and palette instances).
struct ReadBack {
    // Keyed by the text before the first = of a line the reading script prints.
    std::map<std::string, std::string> fields;
    std::string stored;
    std::string rgb;

    // Gives "(absent)" for a key the script did not print, so a test can check for a missing
    // attribute with a plain EXPECT_EQ. Unlike std::map's own operator[], it works on a const
    // object and adds nothing. The text is not a number: std::stoul throws on it, which fails the
    // test that called it.
    std::string operator[](const std::string& key) const {
        const auto found = fields.find(key);
        return found == fields.end() ? "(absent)" : found->second;
    }
};

// Runs the checking script in a Python process of its own. Its standard output gives the
// attributes as key=value lines, and the pixels come back through two raw files in the output
// folder. A failed run is recorded with the script's error output, but the function still returns
// what it could read.
ReadBack read_with_pydicom(const fs::path& file, const TempFolder& folder) {
    const fs::path out = folder / "pydicom";
    // Emptied first, so that files left by an earlier read in the same test folder cannot pass for
    // this one's. The folder must exist before the command runs, because the shell opens both
    // redirections inside it before Python starts.
    fs::remove_all(out);
    fs::create_directories(out);
    // The interpreter and the script go in unquoted, so their two macros must be string literals
    // that the shell can take as they are; the paths made at run time are quoted.
    const std::string command = std::string(NIVELUX_PYTHON) + " " + NIVELUX_DICOM_CHECK + " " +
                                quoted(file) + " " + quoted(out) + " >" +
                                quoted(out / "fields.txt") + " 2>" + quoted(out / "errors.txt");
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << file_bytes(out / "errors.txt");
    ReadBack read;
    std::istringstream lines(file_bytes(out / "fields.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first =, so a value may hold further ones: "a=b=c" gives key "a" and value
        // "b=c". Lines without one are skipped, and a repeated key keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            read.fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    read.stored = file_bytes(out / "stored.raw");
    read.rgb = file_bytes(out / "rgb.raw");
    return read;
}

// A fundus-like picture: smooth slopes in each channel, a different one per frame, values within
// `bits`.
cv::Mat slope(int rows, int cols, int channels, int depth, int bits, int frame) {
    cv::Mat picture(rows, cols, CV_MAKETYPE(depth, channels));
    // The highest value of the given bits: 255 for 8, 4095 for 12, 65535 for 16.
    const double top = (1 << bits) - 1;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Moves the horizontal slope by three columns per frame, so swapped or repeated
                // frames show up. At 32 columns there is room for two frames: the second peaks at
                // u = 34/32, level 0.95, while a third would reach 37/32, level 1.025, beyond the
                // given bits.
                const double u = (x + 3.0 * frame) / cols;
                const double v = static_cast<double>(y) / rows;
                // Channel 0 slopes across, channel 1 down, and channel 2 along both, so mixed-up
                // channels or a transposed picture change the values. A one-channel picture has
                // the slope across alone. In frame 0 at 32 columns the level runs from 0.1 to
                // 0.875, which in 8 bits is 26 to 223.
                const double level = 0.1 + 0.8 * (c == 0 ? u : c == 1 ? v : 0.5 * (u + v));
                const double value = std::round(level * top);
                if (depth == CV_8U) {
                    // Channels are interleaved within a row, hence the index x * channels + c. A
                    // depth other than CV_8U is written as 16-bit samples.
                    picture.ptr<uchar>(y)[x * channels + c] = static_cast<uchar>(value);
                } else {
                    picture.ptr<ushort>(y)[x * channels + c] = static_cast<ushort>(value);
                }
            }
        }
    }
    return picture;
}

// Joins the frames' samples in order, as the raw files hold them: a 32 x 24 RGB frame gives 2304
// bytes in 8 bits and 4608 in 16. Each frame is copied as one block, so it must be continuous, as
// a freshly made cv::Mat is; a view into a larger picture would bring in bytes from outside it.
std::string bytes_of(const std::vector<cv::Mat>& frames) {
    std::string bytes;
    for (const cv::Mat& frame : frames) {
        bytes.append(reinterpret_cast<const char*>(frame.data), frame.total() * frame.elemSize());
    }
    return bytes;
}

// The largest difference between two runs of samples of `depth`; -1 when their sizes differ.
int largest_difference(const std::string& a, const std::string& b, int depth) {
    // A negative result cannot be mistaken for a difference, but it would pass an upper bound, so
    // callers must check for it as well.
    if (a.size() != b.size()) {
        return -1;
    }
    int largest = 0;
    const std::size_t step = depth == CV_8U ? 1 : 2;
    for (std::size_t i = 0; i + step <= a.size(); i += step) {
        // The casts matter where plain char is signed: the byte 200 would otherwise be read as
        // -56.
        int x = static_cast<unsigned char>(a[i]);
        int y = static_cast<unsigned char>(b[i]);
        if (step == 2) {
            // Samples are little-endian, low byte first: the bytes 0x34 0x12 make 0x1234.
            x |= static_cast<unsigned char>(a[i + 1]) << 8;
            y |= static_cast<unsigned char>(b[i + 1]) << 8;
        }
        largest = std::max(largest, std::abs(x - y));
    }
    return largest;
}

// One row of the table of instances to write and read back. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct Kind {
    const char* name;
    const char* syntax;
    const char* photometric;
    int planar;
    // CV_8U or CV_16U; it settles the bits allocated and the SOP class too, so 12-bit samples
    // count as 16-bit ones there.
    int depth;
    int bits;  // bits stored
    int frames;
    // The largest difference allowed between the frames given and the RGB (or grey) pydicom
    // reads: 0 for the lossless syntaxes, the bound JPEG-LS near-lossless was given (2), and
    // for JPEG and lossy JPEG 2000 what their settings keep smooth slopes within.
    int tolerance;
};

// GoogleTest uses this to print the parameter; without it, it would dump the struct's raw bytes.
// It has to stay in the namespace of Kind to be found.
std::ostream& operator<<(std::ostream& out, const Kind& kind) {
    return out << kind.name;
}

// True when a pixel has three samples. The prefix test covers MONOCHROME1 and MONOCHROME2
// together, and PALETTE COLOR counts as not colour because its frames hold one index per pixel.
bool is_colour(const Kind& kind) {
    const std::string photometric = kind.photometric;
    return photometric.rfind("MONOCHROME", 0) != 0 && photometric != "PALETTE COLOR";
}

// The frames of a kind, 32 x 24 (JPEG 2000's least), with values that use all the bits stored.
std::vector<cv::Mat> frames_of(const Kind& kind) {
    std::vector<cv::Mat> frames;
    for (int frame = 0; frame < kind.frames; ++frame) {
        frames.push_back(slope(24, 32, is_colour(kind) ? 3 : 1, kind.depth, kind.bits, frame));
    }
    return frames;
}

class DicomSampleKinds : public ::testing::TestWithParam<Kind> {};

// Writes one kind, reads it back, and checks the header before the pixels. Lossless kinds that
// need no conversion must match byte for byte; the others are held to their largest difference.
TEST_P(DicomSampleKinds, PydicomReadsWhatWasGiven) {
    const Kind& kind = GetParam();
    TempFolder folder;
    DicomSample sample;
    sample.frames = frames_of(kind);
    sample.transfer_syntax = kind.syntax;
    sample.photometric = kind.photometric;
    sample.planar_configuration = kind.planar;
    sample.bits_stored = kind.bits;
    sample.sop_class = kind.depth == CV_8U ? OP_8_BIT_SOP_CLASS : OP_16_BIT_SOP_CLASS;
    const fs::path file = folder / "instance.dcm";
    write_dicom_sample(file, sample);

    const ReadBack read = read_with_pydicom(file, folder);
    const int allocated = kind.depth == CV_8U ? 8 : 16;
    EXPECT_EQ(read["transfer_syntax"], kind.syntax);
    EXPECT_EQ(read["photometric"], kind.photometric);
    EXPECT_EQ(read["samples"], is_colour(kind) ? "3" : "1");
    // DICOM has Planar Configuration only where a pixel has more than one sample, so grey and
    // palette kinds are not asked for it.
    if (is_colour(kind)) {
        EXPECT_EQ(read["planar_configuration"], std::to_string(kind.planar));
    }
    EXPECT_EQ(read["bits_allocated"], std::to_string(allocated));
    EXPECT_EQ(read["bits_stored"], std::to_string(kind.bits));
    // High Bit is counted from zero: 12 bits stored put it at 11.
    EXPECT_EQ(read["high_bit"], std::to_string(kind.bits - 1));
    EXPECT_EQ(read["rows"], "24");
    EXPECT_EQ(read["columns"], "32");
    EXPECT_EQ(read["frames"], std::to_string(kind.frames));
    // The tolerance doubles as the mark of a lossy syntax, so a lossless row must keep 0 even
    // where its colours are converted; the rounding is allowed for further down.
    EXPECT_EQ(read["lossy_image_compression"], kind.tolerance == 0 ? "00" : "01");
    // Stops here when the pixels could not be decoded, as the comparisons below would then say
    // nothing useful.
    ASSERT_EQ(read["pixel_error"], "(absent)");

    const std::string given = bytes_of(sample.frames);
    const std::string photometric = kind.photometric;
    // YBR_RCT and YBR_ICT are left out on purpose: their colour transform belongs to the JPEG 2000
    // codec, which undoes it in decoding, so the decoded samples are already RGB.
    const bool converted = photometric == "YBR_FULL" || photometric == "YBR_FULL_422";
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes.
    if (kind.tolerance == 0 && !converted) {
        EXPECT_TRUE(read.stored == given) << "the stored values differ from the frames given";
    }
    // YBR_FULL's stored values are GDCM's conversion: converted back by pydicom, they come within
    // a rounding of the frames given.
    const int allowed = converted ? std::max(kind.tolerance, 1) : kind.tolerance;
    // The samples that can be set against the RGB or grey frames: the converted ones for YBR_FULL
    // and YBR_FULL_422, the decoded ones otherwise.
    const std::string& seen = converted ? read.rgb : read.stored;
    const int difference = largest_difference(seen, given, kind.depth);
    // Catches the -1 of differing sizes, which the upper bound below would let through.
    EXPECT_GE(difference, 0) << "pydicom read " << seen.size() << " bytes, not " << given.size();
    EXPECT_LE(difference, allowed);
}

// The tolerances are in units of the stored samples, so they grow with the bits: 160 of 4095 in
// the 12-bit JPEG row is about 4 percent, near the 12 of 255 in the 8-bit ones. The colour RLE
// rows have planar configuration 1, the one the writer accepts there.
const Kind kinds[] = {
    // name, syntax, photometric, planar configuration, depth, bits stored, frames, tolerance
    {"implicit_rgb", IMPLICIT_LITTLE, "RGB", 0, CV_8U, 8, 1, 0},
    {"explicit_rgb", EXPLICIT_LITTLE, "RGB", 0, CV_8U, 8, 1, 0},
    {"explicit_rgb_planar", EXPLICIT_LITTLE, "RGB", 1, CV_8U, 8, 1, 0},
    {"explicit_rgb_16_planar", EXPLICIT_LITTLE, "RGB", 1, CV_16U, 16, 1, 0},
    {"explicit_stereo_pair", EXPLICIT_LITTLE, "RGB", 0, CV_8U, 8, 2, 0},
    {"deflated_rgb", DEFLATED, "RGB", 0, CV_8U, 8, 1, 0},
    {"explicit_ybr_full", EXPLICIT_LITTLE, "YBR_FULL", 0, CV_8U, 8, 1, 0},
    {"explicit_ybr_full_planar", EXPLICIT_LITTLE, "YBR_FULL", 1, CV_8U, 8, 1, 0},
    {"explicit_ybr_full_12", EXPLICIT_LITTLE, "YBR_FULL", 0, CV_16U, 12, 1, 0},
    {"explicit_monochrome2", EXPLICIT_LITTLE, "MONOCHROME2", 0, CV_8U, 8, 1, 0},
    {"explicit_monochrome2_12", EXPLICIT_LITTLE, "MONOCHROME2", 0, CV_16U, 12, 1, 0},
    {"implicit_monochrome1", IMPLICIT_LITTLE, "MONOCHROME1", 0, CV_8U, 8, 1, 0},
    {"explicit_palette", EXPLICIT_LITTLE, "PALETTE COLOR", 0, CV_8U, 8, 1, 0},
    {"rle_rgb", RLE, "RGB", 1, CV_8U, 8, 1, 0},
    {"rle_ybr_full", RLE, "YBR_FULL", 1, CV_8U, 8, 1, 0},
    {"rle_monochrome2_16", RLE, "MONOCHROME2", 0, CV_16U, 16, 1, 0},
    {"rle_palette_16", RLE, "PALETTE COLOR", 0, CV_16U, 12, 1, 0},
    {"jpeg_lossless_rgb", JPEG_LOSSLESS_SV1, "RGB", 0, CV_8U, 8, 1, 0},
    {"jpeg_lossless_ybr_full", JPEG_LOSSLESS_SV1, "YBR_FULL", 0, CV_8U, 8, 1, 0},
    {"jpeg_lossless_monochrome2_12", JPEG_LOSSLESS_SV1, "MONOCHROME2", 0, CV_16U, 12, 1, 0},
    {"jpeg_lossless_stereo_pair", JPEG_LOSSLESS_SV1, "RGB", 0, CV_8U, 8, 2, 0},
    {"jpeg_ls_rgb", JPEG_LS_LOSSLESS, "RGB", 0, CV_8U, 8, 1, 0},
    {"jpeg_ls_monochrome2_16", JPEG_LS_LOSSLESS, "MONOCHROME2", 0, CV_16U, 16, 1, 0},
    {"jpeg_ls_near_rgb", JPEG_LS_NEAR, "RGB", 0, CV_8U, 8, 1, 2},
    {"jpeg_2000_lossless_rgb", JPEG_2000_LOSSLESS, "RGB", 0, CV_8U, 8, 1, 0},
    {"jpeg_2000_lossless_ybr_rct", JPEG_2000_LOSSLESS, "YBR_RCT", 0, CV_8U, 8, 1, 0},
    {"jpeg_2000_lossless_monochrome2_12", JPEG_2000_LOSSLESS, "MONOCHROME2", 0, CV_16U, 12, 1, 0},
    {"jpeg_2000_rgb", JPEG_2000, "RGB", 0, CV_8U, 8, 1, 24},
    {"jpeg_2000_ybr_ict", JPEG_2000, "YBR_ICT", 0, CV_8U, 8, 1, 24},
    {"jpeg_baseline_ybr_full_422", JPEG_BASELINE, "YBR_FULL_422", 0, CV_8U, 8, 1, 12},
    {"jpeg_baseline_stereo_pair", JPEG_BASELINE, "YBR_FULL_422", 0, CV_8U, 8, 2, 12},
    {"jpeg_baseline_monochrome2", JPEG_BASELINE, "MONOCHROME2", 0, CV_8U, 8, 1, 12},
    {"jpeg_extended_ybr_full_422", JPEG_EXTENDED, "YBR_FULL_422", 0, CV_8U, 8, 1, 12},
    {"jpeg_extended_monochrome2_12", JPEG_EXTENDED, "MONOCHROME2", 0, CV_16U, 12, 1, 160},
};

// Names each test after its row instead of its index, as in
// AllKinds/DicomSampleKinds.PydicomReadsWhatWasGiven/rle_rgb.
INSTANTIATE_TEST_SUITE_P(AllKinds, DicomSampleKinds, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A palette instance: pydicom looks each index up in the palette the file carries.
TEST(DicomSamplePalette, PydicomLooksTheIndicesUpInTheGivenPalette) {
    TempFolder folder;
    cv::Mat palette(256, 1, CV_16UC3);
    // Red falls, blue rises and green repeats every 16 entries, so swapped channels or the default
    // palette, whose red rises, would be noticed. Entry 20 is (60160, 16384, 5120). The largest
    // value, 255 * 256 = 65280, still fits in 16 bits.
    for (int i = 0; i < 256; ++i) {
        // Multiples of 256: GDCM keeps one byte of each entry for 8-bit indices.
        palette.at<cv::Vec3w>(i, 0) =
            cv::Vec3w(static_cast<ushort>((255 - i) * 256),
                      static_cast<ushort>((i % 16) * 16 * 256), static_cast<ushort>(i * 256));
    }
    DicomSample sample;
    sample.frames = {slope(24, 32, 1, CV_8U, 8, 0)};
    sample.photometric = "PALETTE COLOR";
    sample.palette = palette;
    write_dicom_sample(folder / "palette.dcm", sample);

    const ReadBack read = read_with_pydicom(folder / "palette.dcm", folder);
    // Sixteen bits although the indices have eight, because the palette's entries are 16-bit.
    cv::Mat expected(24, 32, CV_16UC3);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            expected.at<cv::Vec3w>(y, x) =
                palette.at<cv::Vec3w>(sample.frames[0].at<uchar>(y, x), 0);
        }
    }
    // The RGB output is the one to compare, since the stored samples of a palette instance are its
    // indices.
    EXPECT_TRUE(read.rgb == bytes_of({expected}));
}

// The values given differ from the defaults of DicomSample, so a writer that ignored a field would
// be caught.
TEST(DicomSampleAttributes, PydicomReadsTheOnesGiven) {
    TempFolder folder;
    DicomSample sample;
    sample.frames = {slope(24, 32, 3, CV_8U, 8, 0)};
    sample.laterality = "L";
    sample.acquisition_date = "20230704";
    sample.patient_name = "Roe^Richard";
    sample.patient_id = "P-77";
    sample.study_instance_uid = "2.25.42";
    write_dicom_sample(folder / "left.dcm", sample);

    const ReadBack read = read_with_pydicom(folder / "left.dcm", folder);
    EXPECT_EQ(read["sop_class"], OP_8_BIT_SOP_CLASS);
    EXPECT_EQ(read["modality"], "OP");
    EXPECT_EQ(read["laterality"], "L");
    // Only the date is given to the writer, so the time that may follow it is not compared.
    EXPECT_EQ(read["acquisition_datetime"].substr(0, 8), "20230704");
    EXPECT_EQ(read["patient_name"], "Roe^Richard");
    EXPECT_EQ(read["patient_id"], "P-77");
    EXPECT_EQ(read["study_instance_uid"], "2.25.42");
}

TEST(DicomSampleAttributes, LateralityAndAcquisitionTimeAreLeftOutWhenNotGiven) {
    TempFolder folder;
    DicomSample sample;
    sample.frames = {slope(24, 32, 3, CV_8U, 8, 0)};
    write_dicom_sample(folder / "unsaid.dcm", sample);

    const ReadBack read = read_with_pydicom(folder / "unsaid.dcm", folder);
    EXPECT_EQ(read["laterality"], "(absent)");
    EXPECT_EQ(read["acquisition_datetime"], "(absent)");
}

// What the header says is not made, refused rather than written wrong.
struct Refused {
    const char* name;
    const char* syntax;
    const char* photometric;
    int planar;
    int depth;
    // The pictures are square, side x side: 31 gives an odd number of columns, and 8 falls below
    // JPEG 2000's least size.
    int side;
};

std::ostream& operator<<(std::ostream& out, const Refused& refused) {
    return out << refused.name;
}

class DicomSampleRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DicomSampleRefused, Throws) {
    const Refused& refused = GetParam();
    const std::string photometric = refused.photometric;
    // The same rule as is_colour(), which takes a Kind. An unknown name such as HSV counts as
    // colour and gets three channels.
    const bool colour = photometric.rfind("MONOCHROME", 0) != 0 && photometric != "PALETTE COLOR";
    DicomSample sample;
    // The 16-bit pictures hold 12-bit values, but bits_stored stays 0, so the instance still asks
    // for all 16 bits.
    sample.frames = {slope(refused.side, refused.side, colour ? 3 : 1, refused.depth,
                           refused.depth == CV_8U ? 8 : 12, 0)};
    sample.transfer_syntax = refused.syntax;
    sample.photometric = refused.photometric;
    sample.planar_configuration = refused.planar;
    TempFolder folder;
    // The type counts: a cv::Exception is no std::runtime_error, so an OpenCV failure escaping the
    // writer would fail the test rather than pass for a refusal.
    EXPECT_THROW(write_dicom_sample(folder / "refused.dcm", sample), std::runtime_error);
}

// Several rows are a small step from a combination the other table has accepted: RLE colour is
// made with planar configuration 1 and refused with 0, and YBR_ICT and YBR_RCT are refused when
// their lossy and lossless syntaxes are exchanged.
const Refused refusals[] = {
    {"ybr_full_422_uncompressed_16", EXPLICIT_LITTLE, "YBR_FULL_422", 0, CV_16U, 32},
    {"ybr_full_422_odd_columns", EXPLICIT_LITTLE, "YBR_FULL_422", 0, CV_8U, 31},
    {"ybr_full_422_in_rle", RLE, "YBR_FULL_422", 0, CV_8U, 32},
    {"ybr_full_in_jpeg_baseline", JPEG_BASELINE, "YBR_FULL", 0, CV_8U, 32},
    {"ybr_ict_lossless", JPEG_2000_LOSSLESS, "YBR_ICT", 0, CV_8U, 32},
    {"ybr_rct_lossy", JPEG_2000, "YBR_RCT", 0, CV_8U, 32},
    {"palette_in_jpeg_baseline", JPEG_BASELINE, "PALETTE COLOR", 0, CV_8U, 32},
    {"sixteen_bits_in_jpeg_baseline", JPEG_BASELINE, "MONOCHROME2", 0, CV_16U, 32},
    {"rle_colour_interleaved", RLE, "RGB", 0, CV_8U, 32},
    {"jpeg_planar", JPEG_LOSSLESS_SV1, "RGB", 1, CV_8U, 32},
    {"jpeg_2000_too_small", JPEG_2000_LOSSLESS, "MONOCHROME2", 0, CV_8U, 8},
    {"unknown_syntax", "1.2.3.4", "RGB", 0, CV_8U, 32},
    {"unknown_photometric", EXPLICIT_LITTLE, "HSV", 0, CV_8U, 32},
};

INSTANTIATE_TEST_SUITE_P(NotMade, DicomSampleRefused, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DicomSampleRefused, FramesOfDifferentSizes) {
    DicomSample sample;
    // Either frame would do by itself, as both are at least 24 x 24 with an even number of
    // columns; the refusal can come only from their differing widths, 32 and 30.
    sample.frames = {slope(24, 32, 3, CV_8U, 8, 0), slope(24, 30, 3, CV_8U, 8, 1)};
    TempFolder folder;
    EXPECT_THROW(write_dicom_sample(folder / "refused.dcm", sample), std::runtime_error);
}

// The damaged instances, as pydicom sees them.
TEST(DicomSampleDamaged, CutShortHoldsLessPixelDataThanItsHeaderDeclares) {
    TempFolder folder;
    write_dicom_cut_short(folder / "cut.dcm");
    const ReadBack read = read_with_pydicom(folder / "cut.dcm", folder);
    EXPECT_EQ(read["rows"], "24");
    EXPECT_EQ(read["columns"], "32");
    EXPECT_EQ(read["has_pixel_data"], "True");
    // A whole picture takes 32 * 24 * 3 = 2304 bytes.
    EXPECT_LT(std::stoul(read["pixel_data_bytes"]), 32u * 24u * 3u);
    EXPECT_NE(read["pixel_error"], "(absent)");
}

TEST(DicomSampleDamaged, WrongLengthDeclaresMorePixelDataThanTheFileHolds) {
    TempFolder folder;
    write_dicom_wrong_length(folder / "long.dcm");
    const ReadBack read = read_with_pydicom(folder / "long.dcm", folder);
    EXPECT_EQ(read["has_pixel_data"], "True");
    // Set against the size of the whole file, headers included, so the declared length cannot be
    // met wherever the pixel data starts.
    EXPECT_GT(std::stoul(read["pixel_data_length"]), std::stoul(read["file_size"]));
}

TEST(DicomSampleDamaged, WithoutPixelsHasNoPixelModule) {
    TempFolder folder;
    write_dicom_without_pixels(folder / "bare.dcm");
    const ReadBack read = read_with_pydicom(folder / "bare.dcm", folder);
    // The SOP class must still read, which shows that the file parses and lacks its pixel module
    // rather than being unreadable.
    EXPECT_EQ(read["sop_class"], OP_8_BIT_SOP_CLASS);
    EXPECT_EQ(read["rows"], "(absent)");
    EXPECT_EQ(read["columns"], "(absent)");
    EXPECT_EQ(read["photometric"], "(absent)");
    EXPECT_EQ(read["has_pixel_data"], "False");
}

TEST(DicomSampleDamaged, HugeDeclaredHasAHeaderAndNoPixels) {
    TempFolder folder;
    write_dicom_huge_declared(folder / "huge.dcm");
    const ReadBack read = read_with_pydicom(folder / "huge.dcm", folder);
    // The header promises 60000 * 60000 * 3 = 10.8 billion bytes, more than 32 bits can count, so
    // a reader must neither multiply in 32 bits nor set memory aside on the header's word.
    EXPECT_EQ(read["rows"], "60000");
    EXPECT_EQ(read["columns"], "60000");
    EXPECT_EQ(read["samples"], "3");
    EXPECT_EQ(read["bits_allocated"], "8");
    EXPECT_EQ(read["has_pixel_data"], "False");
    // The small file size shows that nothing like the declared pixels is there, whatever pydicom
    // reports.
    EXPECT_LT(fs::file_size(folder / "huge.dcm"), 4096u);
}

// dciodvfy checks an instance against the OP IODs: a camera's instances pass with no error.
std::vector<std::string> dciodvfy_errors(const fs::path& file, const TempFolder& folder) {
    const fs::path report = folder / "dciodvfy.txt";
    const std::string command = "dciodvfy " + quoted(file) + " >" + quoted(report) + " 2>&1";
    // Only a shell that could not be started gives -1. The tool's own exit status is not checked,
    // as the verdict is taken from its report; a missing dciodvfy is caught by the check on the
    // report's text below.
    EXPECT_NE(std::system(command.c_str()), -1);
    std::vector<std::string> errors;
    std::istringstream lines(file_bytes(report));
    std::string line;
    while (std::getline(lines, line)) {
        // Warnings and other lines of the report are passed over.
        if (line.rfind("Error", 0) == 0) {
            errors.push_back(line);
        }
    }
    // An empty list of errors means something only if the tool ran and took the instance for an
    // ophthalmic one, so its report must name that IOD.
    EXPECT_NE(file_bytes(report).find("OphthalmicPhotography"), std::string::npos)
        << file_bytes(report);
    return errors;
}

TEST(DicomSampleValidity, CameraInstancesPassDciodvfy) {
    struct Camera {
        const char* syntax;
        const char* photometric;
        int depth;
        int frames;
    };
    const Camera cameras[] = {
        {EXPLICIT_LITTLE, "RGB", CV_8U, 2},
        {JPEG_BASELINE, "YBR_FULL_422", CV_8U, 1},
        {JPEG_2000, "YBR_ICT", CV_8U, 1},
        {JPEG_LS_LOSSLESS, "MONOCHROME2", CV_16U, 1},
    };
    for (const Camera& camera : cameras) {
        // The rows share one test, so this puts the syntax and photometric interpretation into any
        // failure message.
        SCOPED_TRACE(std::string(camera.syntax) + " " + camera.photometric);
        TempFolder folder;
        DicomSample sample;
        const int channels = std::string(camera.photometric) == "MONOCHROME2" ? 1 : 3;
        for (int frame = 0; frame < camera.frames; ++frame) {
            sample.frames.push_back(
                slope(24, 32, channels, camera.depth, camera.depth == CV_8U ? 8 : 16, frame));
        }
        sample.transfer_syntax = camera.syntax;
        sample.photometric = camera.photometric;
        // All 16 bits are stored, not 12, because the OP 16 Bit class asks for that.
        sample.bits_stored = camera.depth == CV_8U ? 8 : 16;
        sample.sop_class = camera.depth == CV_8U ? OP_8_BIT_SOP_CLASS : OP_16_BIT_SOP_CLASS;
        // Laterality and the acquisition date are needed here: dciodvfy reports an OP instance
        // without them.
        sample.laterality = "R";
        sample.acquisition_date = "20240315";
        write_dicom_sample(folder / "camera.dcm", sample);
        const std::vector<std::string> errors = dciodvfy_errors(folder / "camera.dcm", folder);
        std::string all;
        for (const std::string& error : errors) {
            all += error + "\n";
        }
        EXPECT_TRUE(errors.empty()) << all;
    }
}

}  // namespace
}  // namespace nivelux
