// Every input a fuzz target stopped on is kept in fuzz/regressions/<target>/ and replayed here
// through the target's own per-input body, so that a fault once fixed stays fixed. The bodies
// themselves are checked on inputs whose fate is known, so that a fault of theirs can't leave
// the fuzzers blind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fuzz/fuzz_dicom_input.h"
#include "fuzz/fuzz_metadata_input.h"
#include "fuzz/fuzz_names_input.h"
#include "fuzz/fuzz_open_input.h"
#include "support/dicom_samples.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every target's folder hangs off this path, which comes from the build. The folders are listed
// while the test program runs, so a file added to one becomes a test with no change here.
const fs::path kRegressions = NIVELUX_FUZZ_REGRESSIONS;

}  // namespace

// gtest finds PrintTo through the argument's own namespace and does not look into an unnamed one,
// so the unnamed namespace is closed before this and opened again after. A failed EXPECT_EQ then
// shows the stage by name.
void PrintTo(OpenStage stage, std::ostream* out) {
    // The enumerator's value is the index, so the names must keep the enum's order. A stage added
    // at its end without a name here would be read past the array.
    constexpr const char* kNames[] = {"refused", "unreadable", "failed", "enhanced", "written"};
    *out << kNames[static_cast<int>(stage)];
}

void PrintTo(DicomStage stage, std::ostream* out) {
    // The same rule of order holds here, for an enum with stages of its own.
    constexpr const char* kNames[] = {"refused", "unreadable", "decoded"};
    *out << kNames[static_cast<int>(stage)];
}

namespace {

// Puts each problem on a line of its own for a failure message; no problems give an empty string.
std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) {
        text += problem + "\n";
    }
    return text;
}

// A file that cannot be opened gives no bytes and no error, so the caller would replay an empty
// input.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over each byte as it is, where istream_iterator would skip
    // whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A target without a folder has had no finding yet.
std::vector<fs::path> regressions_of(const std::string& target) {
    std::vector<fs::path> files;
    // The check comes first because directory_iterator throws on a folder that does not exist.
    if (fs::is_directory(kRegressions / target)) {
        for (const auto& entry : fs::directory_iterator(kRegressions / target)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    // The order of a directory listing is unspecified; sorting keeps the tests in the same order
    // on each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// libFuzzer names a file by its kind and a hash, "crash-0a1b...": a test name once the dash goes.
std::string file_label(const testing::TestParamInfo<fs::path>& info) {
    // gtest takes only letters, digits and underscores here, and no label twice in a suite.
    // "crash-0a1b" becomes "crash_0a1b", so two files that differ only in punctuation would clash.
    std::string label = info.param.filename().string();
    std::replace_if(
        label.begin(), label.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return label;
}

// regressions_of takes a missing folder for an empty one, so a wrong root path would leave no
// replays and no failure. This test is what fails then.
TEST(FuzzReplay, FindsTheKeptInputs) {
    EXPECT_TRUE(fs::is_directory(kRegressions)) << kRegressions;
}

// Each kept input is a test of its own, so that one that hangs again shows alone, at the timeout.
class OpenRegression : public testing::TestWithParam<fs::path> {};
class NamesRegression : public testing::TestWithParam<fs::path> {};
class MetadataRegression : public testing::TestWithParam<fs::path> {};
class DicomRegression : public testing::TestWithParam<fs::path> {};
// gtest reports a parameterized suite that ends up with no tests as a failure. A target with no
// kept inputs is normal here, so each suite is exempted.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenRegression);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NamesRegression);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MetadataRegression);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DicomRegression);

// The stage reached is not checked, since a kept input may rightly stop at any of them. If
// open_input throws, outcome keeps its initial state and the throw itself is the failure reported.
TEST_P(OpenRegression, GoesThroughTheOpenPathKeepingEveryPromise) {
    const Bytes bytes = read_bytes(GetParam());
    OpenOutcome outcome;
    EXPECT_NO_THROW(outcome = open_input(bytes.data(), bytes.size()));
    EXPECT_TRUE(outcome.problems.empty()) << joined(outcome.problems);
}

// The file's bytes are the name to save under, with no selector byte ahead of them.
TEST_P(NamesRegression, IsSavedAsOneEntryOfTheFolder) {
    const Bytes bytes = read_bytes(GetParam());
    NamesOutcome outcome;
    EXPECT_NO_THROW(outcome = names_input(bytes.data(), bytes.size()));
    EXPECT_TRUE(outcome.problems.empty()) << joined(outcome.problems);
}

TEST_P(DicomRegression, OpensKeepingEveryPromise) {
    const Bytes bytes = read_bytes(GetParam());
    DicomOutcome outcome;
    EXPECT_NO_THROW(outcome = dicom_input(bytes.data(), bytes.size()));
    EXPECT_TRUE(outcome.problems.empty()) << joined(outcome.problems);
}

// The first byte selects the pair of formats, as metadata_selector makes it, and the rest is the
// source file.
TEST_P(MetadataRegression, LeavesTheSavedPictureWhole) {
    const Bytes bytes = read_bytes(GetParam());
    std::vector<std::string> problems;
    EXPECT_NO_THROW(problems = metadata_input(bytes.data(), bytes.size()));
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// Sources that are no photo, or a photo cut short, in every pair of formats: the saved picture
// still decodes whole.
TEST(FuzzMetadataInput, ABrokenSourceNeverBreaksTheSavedPicture) {
    cv::Mat photo(16, 24, CV_8UC3, cv::Scalar(40, 90, 200));
    for (std::size_t from = 0; from < METADATA_FORMATS.size(); ++from) {
        std::vector<uchar> file;
        ASSERT_TRUE(cv::imencode(METADATA_FORMATS[from], photo, file));
        // A third of the file keeps its opening bytes, so it still starts like its format but ends
        // too soon.
        file.resize(file.size() / 3);
        for (std::size_t to = 0; to < METADATA_FORMATS.size(); ++to) {
            // Braces make a vector of one element, the selector; parentheses would take it as a
            // count of zero bytes.
            Bytes input{metadata_selector(from, to)};
            input.insert(input.end(), file.begin(), file.end());
            const std::vector<std::string> problems = metadata_input(input.data(), input.size());
            EXPECT_TRUE(problems.empty()) << METADATA_FORMATS[from] << " into "
                                          << METADATA_FORMATS[to] << ": " << joined(problems);
        }
    }
}

// The string must be the target's folder name exactly: a misspelt one gives an empty list, which
// the exemption above lets pass.
INSTANTIATE_TEST_SUITE_P(Kept, MetadataRegression,
                         testing::ValuesIn(regressions_of("fuzz_metadata")), file_label);
INSTANTIATE_TEST_SUITE_P(Kept, OpenRegression, testing::ValuesIn(regressions_of("fuzz_open")),
                         file_label);
INSTANTIATE_TEST_SUITE_P(Kept, NamesRegression, testing::ValuesIn(regressions_of("fuzz_names")),
                         file_label);
INSTANTIATE_TEST_SUITE_P(Kept, DicomRegression, testing::ValuesIn(regressions_of("fuzz_dicom")),
                         file_label);

TEST(FuzzOpenSelector, EveryByteChoosesAListedExtensionAndEachChoiceHasItsByte) {
    const std::vector<std::string> extensions = open_extensions();
    // An int, because a std::uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int selector = 0; selector < 256; ++selector) {
        const OpenChoice choice = open_choice(static_cast<std::uint8_t>(selector));
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), choice.extension),
                  extensions.end());
    }
    // No clip and six limits, times batch or not, make 14 choices for each extension. One byte
    // tells 256 apart, so at most 18 extensions (252 choices) can pass the round trip below.
    const std::vector<std::optional<double>> clips = {std::nullopt, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
    for (const std::string& extension : extensions) {
        for (bool batch : {false, true}) {
            for (const std::optional<double>& clip : clips) {
                const OpenChoice choice = open_choice(open_selector(extension, batch, clip));
                EXPECT_EQ(choice.extension, extension);
                EXPECT_EQ(choice.batch, batch);
                // Compared exactly, which works because multiples of a half have no rounding error
                // in a double.
                EXPECT_EQ(choice.clahe_clip, clip);
            }
        }
    }
}

// The check is an EXPECT because gtest's ASSERT macros return nothing and so cannot stand in a
// function with a result.
Bytes encoded(const std::string& extension, const cv::Mat& image) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

cv::Mat noise(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    // CV_MAT_DEPTH drops the channel count, so grey and colour 8-bit pictures take the same range.
    // The upper bound is exclusive: 8-bit samples end at 254, the deeper ones stay below 1000.
    cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_8U ? 255 : 1000);
    return image;
}

// A BMP of a few pixels whose header claims 5000 x 5000 of them.
Bytes bmp_declaring_a_huge_picture() {
    Bytes bmp = encoded(".bmp", noise(4, 4, CV_8UC3));
    // The BMP file header takes 14 bytes and the size field of the next header 4, which puts the
    // width at 18 and the height at 22.
    for (std::size_t field : {18u, 22u}) {  // width, then height, little-endian
        const std::uint32_t huge = 5000;
        for (int i = 0; i < 4; ++i) {
            // 5000 is 0x1388, so the four bytes become 0x88, 0x13, 0, 0.
            bmp[field + i] = static_cast<std::uint8_t>(huge >> (8 * i));
        }
    }
    return bmp;
}

// The extension, batch and clip go into the selector byte and the file follows it. The extension
// is only what the input claims: it need not match the file's real format.
struct OpenCase {
    const char* what;
    std::string extension;
    bool batch;
    std::optional<double> clip;
    Bytes file;
    OpenStage expected;
};

// Without these going where they should, the target would fuzz only the first steps.
TEST(FuzzOpenInput, KnownFilesGetAsFarAsTheProgramTakesThem) {
    // The last four cases stop short of written. The TIFF of 1.1 megapixels is whole and valid, so
    // its size alone gets it refused, while the BMP only declares its size.
    const std::vector<OpenCase> cases = {
        {"colour PNG", ".png", false, std::nullopt, encoded(".png", noise(11, 13, CV_8UC3)),
         OpenStage::written},
        {"colour PNG with CLAHE", ".png", false, 1.5, encoded(".png", noise(11, 13, CV_8UC3)),
         OpenStage::written},
        {"grey JPEG, batch with CLAHE", ".jpg", true, 3.0, encoded(".jpg", noise(9, 7, CV_8UC1)),
         OpenStage::written},
        {"BGRA BMP", ".bmp", false, std::nullopt, encoded(".bmp", noise(5, 6, CV_8UC4)),
         OpenStage::written},
        {"16-bit TIFF, batch", ".tif", true, std::nullopt, encoded(".tif", noise(6, 5, CV_16UC1)),
         OpenStage::written},
        {"float TIFF", ".tif", false, std::nullopt, encoded(".tif", noise(6, 5, CV_32FC3)),
         OpenStage::written},
        {"16-bit TIFF with CLAHE", ".tif", false, 2.0, encoded(".tif", noise(6, 5, CV_16UC3)),
         OpenStage::written},
        {"16-bit TIFF, batch with CLAHE", ".tif", true, 2.0, encoded(".tif", noise(6, 5, CV_16UC3)),
         OpenStage::written},
        {"float TIFF, batch with CLAHE", ".tif", true, 0.5, encoded(".tif", noise(6, 5, CV_32FC3)),
         OpenStage::written},
        {"PNG under no extension", "", false, std::nullopt, encoded(".png", noise(4, 4, CV_8UC3)),
         OpenStage::enhanced},
        {"header declaring 25 megapixels", ".bmp", false, std::nullopt,
         bmp_declaring_a_huge_picture(), OpenStage::refused},
        {"TIFF of 1.1 megapixels", ".tif", false, std::nullopt,
         encoded(".tif", cv::Mat::zeros(1000, 1100, CV_8UC1)), OpenStage::refused},
        {"text", ".png", false, std::nullopt, Bytes{'n', 'o', 't', 'e', 's'},
         OpenStage::unreadable},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes input{open_selector(c.extension, c.batch, c.clip)};
        input.insert(input.end(), c.file.begin(), c.file.end());
        const OpenOutcome outcome = open_input(input.data(), input.size());
        EXPECT_EQ(outcome.stage, c.expected);
        EXPECT_TRUE(outcome.problems.empty()) << joined(outcome.problems);
    }
}

TEST(FuzzNamesInput, PlainFileNamesAreOneEntryOfTheFolder) {
    // Only the exact names "." and ".." are turned down, not every name that begins with dots. The
    // length 11 keeps the zero byte inside the last name; without it the string would end at
    // "fundus", a plain name.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"fundus.png", true}, {"..p", true},
        {".hidden", true},    {"", false},
        {".", false},         {"..", false},
        {"a/b.png", false},   {"../x", false},
        {"/", false},         {std::string("fundus\0.png", 11), false},
    };
    for (const auto& [name, plain] : cases) {
        EXPECT_EQ(is_plain_file_name(name), plain) << name;
    }
}

TEST(FuzzNamesInput, SavesUnderANameWithAKnownExtensionOnly) {
    // A name that is not written is no problem in itself: the last two must come back unwritten
    // with an empty problem list.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"fundus.png", true},
        {"left eye.tif", true},
        {"notes", false},
        {"fundus.unknown", false},
    };
    for (const auto& [name, written] : cases) {
        SCOPED_TRACE(name);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
        const NamesOutcome outcome = names_input(bytes, name.size());
        EXPECT_EQ(outcome.written, written);
        EXPECT_TRUE(outcome.problems.empty()) << joined(outcome.problems);
    }
}

// Takes a writer function, where the overload below takes a sample, so one table can mix damaged
// files and whole ones. The bytes are read before the folder object is destroyed.
Bytes dicom_bytes(void (*write)(const fs::path&)) {
    TempFolder folder;
    write(folder / "instance.dcm");
    return read_bytes(folder / "instance.dcm");
}

Bytes dicom_bytes(const DicomSample& sample) {
    TempFolder folder;
    write_dicom_sample(folder / "instance.dcm", sample);
    return read_bytes(folder / "instance.dcm");
}

// The type must have 8-bit samples, as they are written as uchar. Syntax, photometric and type are
// not checked against each other, so the caller must choose ones that agree.
DicomSample small_instance(const char* syntax, const char* photometric, int type, int frames) {
    DicomSample sample;
    for (int frame = 0; frame < frames; ++frame) {
        // Smooth, as GDCM's JPEG 2000 encoder fails on noise it cannot compress.
        cv::Mat picture(24, 32, type);
        // A one-channel view of the same pixels: 24 x 96 for a colour picture, so writing to it
        // fills the picture.
        cv::Mat samples = picture.reshape(1);
        for (int y = 0; y < samples.rows; ++y) {
            for (int x = 0; x < samples.cols; ++x) {
                // The largest value in a colour frame is 95 + 4 * 23 = 187, plus 20 for each frame
                // before it. Up to four frames stay within 255; a fifth would wrap and break the
                // smoothness.
                samples.at<uchar>(y, x) = static_cast<uchar>(x + 4 * y + 20 * frame);
            }
        }
        // The picture is made anew on each turn because copies of a cv::Mat share their pixels.
        sample.frames.push_back(picture);
    }
    sample.transfer_syntax = syntax;
    sample.photometric = photometric;
    return sample;
}

// Without these going where they should, fuzz_dicom would fuzz only the first steps.
TEST(FuzzDicomInput, KnownInstancesGetAsFarAsTheProgramTakesThem) {
    const std::vector<std::tuple<const char*, Bytes, DicomStage>> cases = {
        {"explicit RGB", dicom_bytes(small_instance(EXPLICIT_LITTLE, "RGB", CV_8UC3, 1)),
         DicomStage::decoded},
        {"JPEG stereo pair", dicom_bytes(small_instance(JPEG_BASELINE, "YBR_FULL_422", CV_8UC3, 2)),
         DicomStage::decoded},
        {"RLE grey", dicom_bytes(small_instance(RLE, "MONOCHROME2", CV_8UC1, 1)),
         DicomStage::decoded},
        {"JPEG 2000 lossless", dicom_bytes(small_instance(JPEG_2000_LOSSLESS, "RGB", CV_8UC3, 1)),
         DicomStage::decoded},
        {"cut short", dicom_bytes(write_dicom_cut_short), DicomStage::unreadable},
        {"pixel data longer than the file", dicom_bytes(write_dicom_wrong_length),
         DicomStage::unreadable},
        {"no pixel module", dicom_bytes(write_dicom_without_pixels), DicomStage::unreadable},
        {"60000 x 60000 declared", dicom_bytes(write_dicom_huge_declared), DicomStage::refused},
        {"text", Bytes{'n', 'o', 't', 'e', 's'}, DicomStage::unreadable},
    };
    for (const auto& [what, bytes, expected] : cases) {
        SCOPED_TRACE(what);
        // Unlike open_input, this takes the file alone, with no selector byte first.
        const DicomOutcome outcome = dicom_input(bytes.data(), bytes.size());
        EXPECT_EQ(outcome.stage, expected);
        EXPECT_TRUE(outcome.problems.empty()) << joined(outcome.problems);
    }
}

}  // namespace
}  // namespace nivelux
