// Derived DICOM instances as the save writes them, read back by readers other than the program's:
// pydicom for the attributes and pixels, dciodvfy for what an archive checks. And a DICOM source's
// pictures saved to other formats, read back by exiv2, carry nothing of the patient.

#include "io/dicom/write_dicom.h"

#include <gdcmAttribute.h>
#include <gdcmItem.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmWriter.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "pipeline/enhancement.h"
#include "support/class_sources.h"
#include "support/dicom_samples.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Single quotes keep spaces and shell characters of a path literal in the command line that
// std::system hands to the shell. A path given here must hold no single quote itself, since that
// would end the quoting early.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Bare names without their folder, subfolders not entered. A set sorts them, so a comparison does
// not hang on the order in which the directory is walked, and a leftover temporary file shows up
// as an extra name.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The local date as YYYYMMDD, the form of a DICOM date: eight digits and the closing zero fill the
// nine characters exactly. A caller takes it before and after a write, so that a run over midnight
// still has a date to match.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[9] = {};
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// A fundus-like frame as the instance holds it (RGB, or grey): a bright disc on a slope, whose
// edge the restoration sharpens, so that it overshoots where the disc meets the dark.
cv::Mat fundus_frame(int channels, int depth, int top, int frame, cv::Size size = {64, 48}) {
    cv::Mat picture(size, CV_MAKETYPE(depth, channels));
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            // The disc's centre moves 6 pixels to the right with the frame number, from x = 24 to
            // x = 30 for the second, so frames that are swapped or repeated give different
            // samples.
            const double dx = x - 24.0 - 6 * frame;
            const double dy = y - 22.0;
            // A radius of 10 pixels: the squared distance is compared with 100, which spares the
            // square root.
            const bool disc = dx * dx + dy * dy < 100;
            for (int c = 0; c < channels; ++c) {
                // The disc is at the full range in all channels, while the slope starts at 0.15
                // and each channel lies 0.1 above the one before, so swapped channels show. In a
                // picture 64 wide the slope ends, at x = 63 in the third channel, at 0.15 + 0.39 +
                // 0.2 = 0.74, well below the disc.
                const double level = disc ? 1.0 : 0.15 + 0.4 * x / picture.cols + 0.1 * c;
                const double value = std::round(level * top);
                if (depth == CV_8U) {
                    picture.ptr<uchar>(y)[x * channels + c] = cv::saturate_cast<uchar>(value);
                } else {
                    picture.ptr<ushort>(y)[x * channels + c] = cv::saturate_cast<ushort>(value);
                }
            }
        }
    }
    return picture;
}

// A bits_stored of 0 stands for the whole container of the depth. The photometric decides the
// number of channels, and whatever is not "RGB" gets one, so a colour sample has to be asked for
// as "RGB" and renamed afterwards, as lossy_jpeg does.
DicomSample sample_of(const std::string& photometric, int depth, int bits_stored, int frames,
                      cv::Size size = {64, 48}) {
    DicomSample sample;
    const int channels = photometric == "RGB" ? 3 : 1;
    // The largest value the stored bits can hold: 12 bits give (1 << 12) - 1 = 4095, and 0 bits at
    // CV_8U fall back to 8 and give 255. The frames are drawn up to it, so no sample exceeds what
    // the instance declares.
    const int top = (1 << (bits_stored > 0 ? bits_stored : (depth == CV_8U ? 8 : 16))) - 1;
    for (int i = 0; i < frames; ++i) {
        sample.frames.push_back(fundus_frame(channels, depth, top, i, size));
    }
    sample.photometric = photometric;
    sample.bits_stored = bits_stored;
    sample.sop_class = depth == CV_8U ? OP_8_BIT_SOP_CLASS : OP_16_BIT_SOP_CLASS;
    sample.laterality = "R";
    sample.acquisition_date = "20240315";
    sample.sop_instance_uid = "2.25.98765432109876543210";
    return sample;
}

// A value as the test writes it into an instance, padded to an even length as DICOM wants.
void put(gdcm::DataSet& data, const gdcm::Tag& tag, gdcm::VR vr, std::string value) {
    // The added space suits text values. Binary ones from us() are two bytes long already and pass
    // through unchanged, and an empty value stays empty.
    if (value.size() % 2 != 0) {
        value += ' ';
    }
    gdcm::DataElement element(tag);
    element.SetVR(vr);
    element.SetByteValue(value.data(), static_cast<std::uint32_t>(value.size()));
    data.Replace(element);
}

// A US value's two bytes, little endian.
std::string us(std::uint16_t value) {
    // The braces build the string from two characters, so a zero byte is kept: 200 becomes 0xC8
    // 0x00. Built from a C string, it would end before the zero and lose half the value.
    return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

// What an archive's instances often carry beside their pixels and that describes those pixels
// only: a thumbnail, a window, a rescale, the largest sample, and a private attribute. And, for a
// source whose transfer syntax alone tells it was compressed lossily, without what says so.
void add_stale_attributes(const fs::path& path, bool lossy_unmarked) {
    // The instance is read, changed in memory and written over itself. The assertions return from
    // this helper alone, not from the test that called it, though the failure is still recorded
    // there.
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    ASSERT_TRUE(reader.Read());
    // A reference into the reader's own file, so the changes made through it are in what the
    // writer gets from reader.GetFile() at the end.
    gdcm::DataSet& data = reader.GetFile().GetDataSet();
    put(data, gdcm::Tag(0x0028, 0x1050), gdcm::VR::DS, "128");
    put(data, gdcm::Tag(0x0028, 0x1051), gdcm::VR::DS, "256");
    put(data, gdcm::Tag(0x0028, 0x1052), gdcm::VR::DS, "0");
    put(data, gdcm::Tag(0x0028, 0x1053), gdcm::VR::DS, "1");
    put(data, gdcm::Tag(0x0028, 0x0107), gdcm::VR::US, us(200));

    // The thumbnail is a data set nested in a sequence item, with a pixel description of its own:
    // 2 by 2 grey pixels of 8 bits. Undefined lengths let delimiters close the item and the
    // sequence, so no byte count has to be worked out here.
    gdcm::Item icon;
    icon.SetVLToUndefined();
    gdcm::DataSet& thumbnail = icon.GetNestedDataSet();
    put(thumbnail, gdcm::Tag(0x0028, 0x0002), gdcm::VR::US, us(1));
    put(thumbnail, gdcm::Tag(0x0028, 0x0004), gdcm::VR::CS, "MONOCHROME2");
    put(thumbnail, gdcm::Tag(0x0028, 0x0010), gdcm::VR::US, us(2));
    put(thumbnail, gdcm::Tag(0x0028, 0x0011), gdcm::VR::US, us(2));
    put(thumbnail, gdcm::Tag(0x0028, 0x0100), gdcm::VR::US, us(8));
    put(thumbnail, gdcm::Tag(0x0028, 0x0101), gdcm::VR::US, us(8));
    put(thumbnail, gdcm::Tag(0x0028, 0x0102), gdcm::VR::US, us(7));
    put(thumbnail, gdcm::Tag(0x0028, 0x0103), gdcm::VR::US, us(0));
    // Two rows of two one-byte pixels, which agree with the rows, columns and bits set above and
    // already have an even length.
    const char pixels[4] = {1, 2, 3, 4};
    gdcm::DataElement icon_pixels(gdcm::Tag(0x7fe0, 0x0010));
    icon_pixels.SetVR(gdcm::VR::OB);
    icon_pixels.SetByteValue(pixels, 4);
    thumbnail.Replace(icon_pixels);
    gdcm::SmartPointer<gdcm::SequenceOfItems> icons = new gdcm::SequenceOfItems;
    icons->AddItem(icon);
    gdcm::DataElement sequence(gdcm::Tag(0x0088, 0x0200));
    sequence.SetVR(gdcm::VR::SQ);
    sequence.SetValue(*icons);
    sequence.SetVLToUndefined();
    data.Replace(sequence);

    // Element 0010 of an odd group reserves the block 1000 to 10FF for the creator it names, and
    // 1001 lies in that block. Its value repeats the patient's name, so a private attribute
    // carried over would take personal data along.
    put(data, gdcm::Tag(0x0029, 0x0010), gdcm::VR::LO, "CAMERA PRIVATE");
    put(data, gdcm::Tag(0x0029, 0x1001), gdcm::VR::LO, "Doe^Jane");

    // Lossy Image Compression, its ratio and its method are taken out together. What remains to
    // tell of the loss is the transfer syntax in the file's meta information, which this does not
    // touch.
    if (lossy_unmarked) {
        for (const std::uint16_t element : {0x2110, 0x2112, 0x2114}) {
            data.Remove(gdcm::Tag(0x0028, element));
        }
    }

    gdcm::Writer writer;
    writer.SetFile(reader.GetFile());
    writer.SetFileName(path.c_str());
    ASSERT_TRUE(writer.Write());
}

// What pydicom reads of a derived instance and its source ("source_" keys).
using Fields = std::map<std::string, std::string>;

// Runs the Python check on both instances and the expected samples, then turns its "key=value"
// lines into a map. The exit status is checked with EXPECT, so after a failure the caller still
// gets whatever fields were printed.
Fields read_with_pydicom(const fs::path& derived, const fs::path& source,
                         const fs::path& expected_raw) {
    // Both outputs lie beside the expected samples, in the test's temporary folder, and a later
    // call in the same test writes over them. Errors go to a file of their own so that they cannot
    // mix with the fields and can be shown when the script fails.
    const fs::path out = expected_raw.parent_path() / "pydicom.txt";
    const fs::path errors = expected_raw.parent_path() / "pydicom_errors.txt";
    const std::string command = std::string(NIVELUX_PYTHON) + " " + NIVELUX_DERIVED_CHECK + " " +
                                quoted(derived) + " " + quoted(source) + " " +
                                quoted(expected_raw) + " >" + quoted(out) + " 2>" + quoted(errors);
    EXPECT_EQ(std::system(command.c_str()), 0) << file_bytes(errors);
    // Callers read this map with operator[], which gives an empty string for a key that was not
    // printed. An expected "" is therefore also met by a missing line, and a check for equal
    // fields needs a check that they are not empty.
    Fields fields;
    std::istringstream lines(file_bytes(out));
    for (std::string line; std::getline(lines, line);) {
        // Split at the first equals sign only, since values hold some too:
        // "series_description=Nivelux restoration p=0.34 ..." has to keep "p=0.34" in its value.
        // Lines without one are passed over.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return fields;
}

// The samples the instance is to hold: RGB (or the grey channel), frames one after the other,
// in the source's stored bits.
std::string expected_samples(const std::vector<cv::Mat>& frames, bool grey, int bits_stored) {
    // Built from the pictures handed to the writer, not from the file it wrote, so that the
    // comparison in Python has an independent side. Samples wider than a byte come out in the
    // machine's own byte order.
    std::string bytes;
    for (const cv::Mat& frame : frames) {
        cv::Mat samples;
        // Grey takes one channel of the picture, which leaves one sample per pixel. Colour is
        // turned round because OpenCV keeps blue first and the instance red first.
        if (grey) {
            cv::extractChannel(frame, samples, 0);
        } else {
            cv::cvtColor(frame, samples, cv::COLOR_BGR2RGB);
        }
        // Holds only when fewer bits are stored than the container has, as for 12 bits in 16. With
        // 8 in 8 or 16 in 16 the samples are compared as they are.
        if (bits_stored < 8 * static_cast<int>(samples.elemSize1())) {
            // Back from the whole container the reader stretched them over, to the stored bits.
            const double top = (1 << bits_stored) - 1;
            // For 12 bits the factor is 4095 / 65535, so 65535 comes back as 4095 and 32768 as
            // 2047.53, which convertTo rounds to 2048. The writer has to round alike for the
            // samples to be equal.
            samples.convertTo(samples, samples.depth(),
                              top / (samples.depth() == CV_8U ? 255 : 65535));
        }
        // The whole matrix can be appended in one piece because extractChannel and cvtColor have
        // just allocated it without gaps between its rows.
        bytes.append(reinterpret_cast<const char*>(samples.data),
                     samples.total() * samples.elemSize());
    }
    return bytes;
}

// The largest value over all frames and channels. minMaxLoc finds positions only in a single
// channel, hence reshape(1), which views the same samples as one wide channel without copying
// them.
double largest_sample(const std::vector<cv::Mat>& frames) {
    double largest = 0;
    for (const cv::Mat& frame : frames) {
        double top = 0;
        cv::minMaxLoc(frame.reshape(1), nullptr, &top);
        largest = std::max(largest, top);
    }
    return largest;
}

// The description that default EnhanceSettings lead to. Changing a default of p, q or K changes
// the text expected by the cases that pass {} as their settings.
const char* RESTORED = "Nivelux restoration p=0.34 q=0.60 K=0.040";
const char* OP_DERIVED = "DERIVED\\PRIMARY\\FILTERED";
const char* TRUE_COLOUR_CAPTURE = "1.2.840.10008.5.1.4.1.1.7.4";  // Multi-frame True Color SC

// The cases fill this by position, so a new member belongs at the end with a default value.
// Inserted further up, it would shift the values of the cases that exist.
struct DerivedCase {
    const char* name;
    DicomSample sample;
    EnhanceSettings settings;
    // Some cases write the extension in capitals or mixed case, so the format has to be recognised
    // whatever the case of its letters.
    const char* file_name;
    // What the derived instance says.
    const char* sop_class;
    const char* photometric;
    int bits_allocated;
    int bits_stored;
    const char* description;
    const char* lossy;
    // The restoration reaches the top of the samples' container, which must come back as the top
    // of the stored bits and no higher.
    bool overshoots = false;
    const char* image_type = OP_DERIVED;
    // The source says nothing of its lossy compression but by its transfer syntax.
    bool lossy_unmarked = false;
};

// The sample must already have been made as "RGB", which gave it three channels. Only then does
// its photometric change to the form in which baseline JPEG keeps colour, luminance with
// subsampled chroma.
DicomSample lossy_jpeg(DicomSample sample) {
    sample.transfer_syntax = JPEG_BASELINE;
    sample.photometric = "YBR_FULL_422";
    return sample;
}

// Without a clip limit the optional stays empty and no CLAHE is applied, so setting it is what
// switches that step on.
EnhanceSettings clahe_at(double clip) {
    EnhanceSettings settings;
    settings.clahe_clip = clip;
    return settings;
}

// Lower p and K than the defaults of 0.34 and 0.040, with q left at 0.60. The 12-bit case uses
// them to drive the disc's edge up to the top of the container, which the test asserts before it
// relies on it.
EnhanceSettings sharp() {
    EnhanceSettings settings;
    settings.p = 0.24;
    settings.K = 0.01;
    return settings;
}

DicomSample with_syntax(DicomSample sample, const char* syntax) {
    sample.transfer_syntax = syntax;
    return sample;
}

// Replaces the ophthalmic class that sample_of picked from the depth. The sample is taken by
// value, so the caller's own stays as it was.
DicomSample of_class(DicomSample sample, const char* sop_class) {
    sample.sop_class = sop_class;
    return sample;
}

// clang-format off
std::vector<DerivedCase> derived_cases() {
    // The first value of a case becomes part of its test's name, so it must be unique and made of
    // letters, digits and underscores. Cases that set a late member such as lossy_unmarked also
    // have to spell out the defaults before it.
    return {
        {"rgb_8_bit", sample_of("RGB", CV_8U, 0, 1), {}, "derived.dcm",
         OP_8_BIT_SOP_CLASS, "RGB", 8, 8, RESTORED, "00"},
        {"grey_8_bit", sample_of("MONOCHROME2", CV_8U, 0, 1), {}, "derived.dcm",
         OP_8_BIT_SOP_CLASS, "MONOCHROME2", 8, 8, RESTORED, "00"},
        // An odd count of samples, which the pixel data pads to an even length.
        {"grey_8_bit_odd_size", sample_of("MONOCHROME2", CV_8U, 0, 1, {63, 47}), {}, "derived.dcm",
         OP_8_BIT_SOP_CLASS, "MONOCHROME2", 8, 8, RESTORED, "00"},
        // The 16-bit ophthalmic class asks for all 16 bits stored, which the decoded samples
        // span: they stay as they are, in that class.
        {"grey_12_bit_ophthalmic", sample_of("MONOCHROME2", CV_16U, 12, 1), sharp(), "derived.dcm",
         OP_16_BIT_SOP_CLASS, "MONOCHROME2", 16, 16, "Nivelux restoration p=0.24 q=0.60 K=0.010",
         "00", true},
        {"two_frames", sample_of("RGB", CV_8U, 0, 2), {}, "pair.dcm",
         OP_8_BIT_SOP_CLASS, "RGB", 8, 8, RESTORED, "00"},
        {"clahe_upper_case_name", sample_of("RGB", CV_8U, 0, 1), clahe_at(2.0), "DERIVED.DCM",
         OP_8_BIT_SOP_CLASS, "RGB", 8, 8, "Nivelux restoration p=0.34 q=0.60 K=0.040 + CLAHE 2.0",
         "00"},
        {"jpeg_source", lossy_jpeg(sample_of("RGB", CV_8U, 0, 1)), {}, "derived.Dcm",
         OP_8_BIT_SOP_CLASS, "RGB", 8, 8, RESTORED, "01"},
        // Read without VRs, which the derived instance states.
        {"implicit_vr_source", with_syntax(sample_of("RGB", CV_8U, 0, 1), IMPLICIT_LITTLE), {},
         "derived.dcm", OP_8_BIT_SOP_CLASS, "RGB", 8, 8, RESTORED, "00"},
        // Bright is the larger value once decoded, and stays so.
        {"monochrome1_source", sample_of("MONOCHROME1", CV_8U, 0, 1), {}, "derived.dcm",
         OP_8_BIT_SOP_CLASS, "MONOCHROME2", 8, 8, RESTORED, "00"},
        {"jpeg_source_unmarked", lossy_jpeg(sample_of("RGB", CV_8U, 0, 1)), {}, "derived.dcm",
         OP_8_BIT_SOP_CLASS, "RGB", 8, 8, RESTORED, "01", false, OP_DERIVED, true},
        {"secondary_capture_source", of_class(sample_of("RGB", CV_8U, 0, 1), TRUE_COLOUR_CAPTURE),
         {}, "derived.dcm", TRUE_COLOUR_CAPTURE, "RGB", 8, 8, RESTORED, "00", false,
         "DERIVED\\SECONDARY"},
    };
}
// clang-format on

void PrintTo(const DerivedCase& c, std::ostream* out) {
    *out << c.name;
}

class DerivedDicom : public ::testing::TestWithParam<DerivedCase> {
protected:
    // Googletest builds a new fixture for each case, so the fixed file names used in the tests do
    // not meet those of another case.
    TempFolder temp_;
};

// One case end to end: a source is made and read, its frames restored and saved, and the derived
// instance read back beside the source. The checks then go through the pixels and their
// description, the patient and study, the record of the derivation, the attributes to be dropped,
// and the validator's findings.
TEST_P(DerivedDicom, IsReadBackWithTheSourcesPatientAndTheRestoredPixels) {
    const DerivedCase& c = GetParam();
    const fs::path source = temp_ / "source.dcm";
    write_dicom_sample(source, c.sample);
    // Has to come before the decoding, because the save opens this same path again for the
    // attributes, and the picture and the attributes should be of one file.
    add_stale_attributes(source, c.lossy_unmarked);
    const DecodedImage decoded = decode_image(source);
    ASSERT_FALSE(decoded.image.empty());

    SavedPicture picture;
    picture.image = enhance_for_saving(decoded.image, c.settings);
    for (const cv::Mat& frame : decoded.further_frames) {
        picture.further_frames.push_back(enhance_for_saving(frame, c.settings));
    }
    picture.grey_source = decoded.grey;
    picture.metadata = SavedMetadata{source, c.settings};
    // The number of frames the source has, the first included. As many are handed over here, so
    // the report must say that none was left out.
    picture.source_frames = 1 + decoded.further_frames.size();
    // Copies of cv::Mat share their pixels, so this list costs little and shows the very samples
    // the writer receives, in the order first frame, then the further ones.
    std::vector<cv::Mat> frames{picture.image};
    frames.insert(frames.end(), picture.further_frames.begin(), picture.further_frames.end());
    // Guards the case itself: if the restoration stopped short of the container's top, the check
    // on the largest stored sample would still pass but prove nothing about the overshoot.
    if (c.overshoots) {
        const double container_top = decoded.image.depth() == CV_8U ? 255 : 65535;
        ASSERT_EQ(largest_sample(frames), container_top) << "the case no longer reaches the top";
    }

    const std::string day_before = today();
    const fs::path derived = temp_ / c.file_name;
    const WriteReport report = write_picture_file(derived, picture);
    const std::string day_after = today();
    ASSERT_EQ(report.result, WriteResult::written);
    EXPECT_EQ(report.metadata, MetadataOutcome::kept);
    EXPECT_EQ(report.frames_left_out, 0u);

    const fs::path expected = temp_ / "expected.raw";
    // Taken from what the case expects and not from decoded.grey, so a wrong notion of grey in the
    // reader leads to a mismatch instead of being repeated in the expected samples.
    const bool grey = std::string(c.photometric) == "MONOCHROME2";
    write_file_bytes(expected, expected_samples(frames, grey, c.bits_stored));
    Fields read = read_with_pydicom(derived, source, expected);

    EXPECT_EQ(read["pixels_equal"], "True");
    // The top of the stored bits: 255 for 8 and 65535 for 16. If the script printed no pixel_max,
    // std::stoi would throw on the empty string and end the test there.
    EXPECT_LE(std::stoi(read["pixel_max"]), (1 << c.bits_stored) - 1);
    EXPECT_EQ(read["transfer_syntax"], EXPLICIT_LITTLE);
    EXPECT_EQ(read["sop_class"], c.sop_class);
    EXPECT_EQ(read["photometric"], c.photometric);
    EXPECT_EQ(read["samples"], grey ? "1" : "3");
    EXPECT_EQ(read["planar_configuration"], grey ? "" : "0") << "absent for grey";
    EXPECT_EQ(read["bits_allocated"], std::to_string(c.bits_allocated));
    EXPECT_EQ(read["bits_stored"], std::to_string(c.bits_stored));
    EXPECT_EQ(read["high_bit"], std::to_string(c.bits_stored - 1));
    EXPECT_EQ(read["pixel_representation"], "0");
    EXPECT_EQ(read["frames"], std::to_string(c.sample.frames.size()));

    // The same patient and study, in a series and instance of their own.
    EXPECT_EQ(read["patient_name"], "Doe^Jane");
    EXPECT_EQ(read["patient_id"], "PID-0001");
    // Equality alone would also hold if both instances lacked the attribute, since two missing
    // keys read as two empty strings. The second check rules that out.
    for (const char* same : {"patient_birth_date", "accession_number", "study_instance", "modality",
                             "laterality", "manufacturer"}) {
        EXPECT_EQ(read[same], read[std::string("source_") + same]) << same;
        EXPECT_FALSE(read[same].empty()) << same;
    }
    // A UID under 2.25 is a UUID written as one decimal number without leading zeros. The largest,
    // 2^128 - 1, has 39 digits, hence one digit and up to 38 more. The pattern checks the form
    // only, and the version is asked for separately below.
    const std::regex uuid_uid("2\\.25\\.(0|[1-9][0-9]{0,38})");
    for (const char* fresh : {"sop_instance", "series_instance"}) {
        EXPECT_TRUE(std::regex_match(read[fresh], uuid_uid)) << read[fresh];
        EXPECT_NE(read[fresh], read[std::string("source_") + fresh]);
        EXPECT_EQ(read[std::string(fresh) + "_uuid"], "version 4, specified in RFC 4122");
    }
    EXPECT_NE(read["sop_instance"], read["series_instance"]);
    // Fixes the starting point of the next check: a thousand above 1 is 1001.
    ASSERT_EQ(read["source_series_number"], "1");
    EXPECT_EQ(read["series_number"], "1001");

    // What was done, and to what.
    EXPECT_EQ(read["image_type"], c.image_type);
    EXPECT_EQ(read["series_description"], c.description);
    EXPECT_EQ(read["derivation_description"], c.description);
    EXPECT_EQ(read["references"], "1");
    EXPECT_EQ(read["purpose_code"], "121322");
    EXPECT_EQ(read["purpose_scheme"], "DCM");
    EXPECT_EQ(read["purpose_meaning"], "Source image for image processing operation");
    EXPECT_EQ(read["referenced_sop_class"], c.sample.sop_class);
    EXPECT_EQ(read["referenced_sop_instance"], c.sample.sop_instance_uid);
    // Either date is right, since the write happened between the two readings of the clock and
    // midnight may have passed in that time.
    EXPECT_TRUE(read["content_date"] == day_before || read["content_date"] == day_after)
        << read["content_date"];
    EXPECT_EQ(read["lossy_image_compression"], c.lossy);
    // Makes sure that the source really lacks the attribute. Otherwise the derived "01" could have
    // been copied from it, and not worked out from the transfer syntax.
    if (c.lossy_unmarked) {
        ASSERT_EQ(read["source_lossy_image_compression"], "") << "the source says nothing";
    }
    if (std::string(c.lossy) == "01") {
        EXPECT_EQ(read["lossy_method"], "ISO_10918_1");
    }

    // Nothing that described the source's pixels alone.
    for (const char* stale : {"IconImageSequence", "WindowCenter", "WindowWidth",
                              "RescaleIntercept", "RescaleSlope", "LargestImagePixelValue"}) {
        // Asserts first that the source has the attribute, for its absence from the derived
        // instance means something only then.
        ASSERT_EQ(read[std::string("source_has_") + stale], "True") << stale;
        EXPECT_EQ(read[std::string("has_") + stale], "False") << stale;
    }
    ASSERT_EQ(read["source_has_private"], "True");
    EXPECT_EQ(read["has_private"], "False");

    // An archive's checks find nothing in the derived instance that the source does not have.
    const std::set<std::string> source_errors = dciodvfy_errors(source);
    for (const std::string& error : dciodvfy_errors(derived)) {
        EXPECT_TRUE(source_errors.count(error) != 0) << error;
    }
}

// The generator's names replace the running numbers, so a failing case can be picked out by name
// with a filter.
INSTANTIATE_TEST_SUITE_P(Sources, DerivedDicom, ::testing::ValuesIn(derived_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sources of other classes, made by pydicom ----

const char* CAPTURE = "1.2.840.10008.5.1.4.1.1.7";
// The multi-frame captures differ by their samples: this one holds grey of 8 bits, the next grey
// of more than 8. Single frames go to the plain capture class, whether grey or colour.
const char* GREY_BYTE_CAPTURE = "1.2.840.10008.5.1.4.1.1.7.2";
const char* GREY_WORD_CAPTURE = "1.2.840.10008.5.1.4.1.1.7.3";

struct ClassCase {
    const char* kind;
    // What the derived instance is, worked out from the classes' rules: a class of acquisitions
    // gives way to the Secondary Capture of the pixels' kind.
    const char* sop_class;
    const char* photometric;
    // The derived instance's stored bits, from which the test works out both the expected samples
    // and their upper bound. Twelve means that the stretched samples have to be scaled back to 0
    // to 4095.
    int bits_stored;
    // One stands for an instance that is to have no Number of Frames at all. The test expects an
    // empty field for it, and the number itself from two upwards.
    int frames;
    const char* image_type;  // the source's further values kept after DERIVED\SECONDARY
};

void PrintTo(const ClassCase& c, std::ostream* out) {
    *out << c.kind;
}

class DerivedOfEveryClass : public ::testing::TestWithParam<ClassCase> {
protected:
    TempFolder temp_;
};

// Restored and CLAHE versions alike: the derived instance is one a validator finds nothing new
// in, grey stays grey, and the samples stay within the stored bits.
TEST_P(DerivedOfEveryClass, IsValidForItsClass) {
    const ClassCase& c = GetParam();
    const fs::path source = temp_ / "source.dcm";
    make_class_source(c.kind, source);
    const DecodedImage decoded = decode_image(source);
    ASSERT_FALSE(decoded.image.empty());
    // Taken once, ahead of the loop, as neither save changes the source. Both derived versions are
    // measured against the same findings.
    const std::set<std::string> source_errors = dciodvfy_errors(source);

    for (const EnhanceSettings& settings : {EnhanceSettings{}, clahe_at(2.0)}) {
        const bool clahe = settings.clahe_clip.has_value();
        SCOPED_TRACE(clahe ? "CLAHE" : "restored");
        SavedPicture picture;
        picture.image = enhance_for_saving(decoded.image, settings);
        for (const cv::Mat& frame : decoded.further_frames) {
            picture.further_frames.push_back(enhance_for_saving(frame, settings));
        }
        picture.grey_source = decoded.grey;
        picture.metadata = SavedMetadata{source, settings};
        picture.source_frames = 1 + decoded.further_frames.size();
        // Two names, so the CLAHE version does not meet the restored one already in the folder.
        // The expected samples can share a name, because they are written anew before each
        // reading.
        const fs::path derived = temp_ / (clahe ? "c.dcm" : "p.dcm");
        const WriteReport report = write_picture_file(derived, picture);
        ASSERT_EQ(report.result, WriteResult::written) << report.reason;

        const bool grey = std::string(c.photometric) == "MONOCHROME2";
        std::vector<cv::Mat> frames{picture.image};
        frames.insert(frames.end(), picture.further_frames.begin(), picture.further_frames.end());
        const fs::path expected = temp_ / "expected.raw";
        write_file_bytes(expected, expected_samples(frames, grey, c.bits_stored));
        Fields read = read_with_pydicom(derived, source, expected);
        EXPECT_EQ(read["transfer_syntax"], EXPLICIT_LITTLE);
        EXPECT_EQ(read["sop_class"], c.sop_class);
        EXPECT_EQ(read["photometric"], c.photometric);
        EXPECT_EQ(read["bits_stored"], std::to_string(c.bits_stored));
        EXPECT_EQ(read["pixels_equal"], "True");
        EXPECT_LE(std::stoi(read["pixel_max"]), (1 << c.bits_stored) - 1);
        EXPECT_EQ(read["frames"], c.frames > 1 ? std::to_string(c.frames) : "")
            << "a single-frame capture, like its source, has no Number of Frames";
        EXPECT_EQ(read["rows"], read["source_rows"]);
        EXPECT_EQ(read["columns"], read["source_columns"]);
        EXPECT_EQ(read["patient_id"], "PID-0001");
        EXPECT_EQ(read["referenced_sop_class"], read["source_sop_class"]);
        EXPECT_EQ(read["image_type"], c.image_type);
        EXPECT_EQ(read["purpose_code"], "121322");
        // A thousand above 3, by the same rule that makes 1 into 1001 for the ophthalmic sources.
        EXPECT_EQ(read["series_number"], "1003") << "the source's is 3";

        for (const std::string& error : dciodvfy_errors(derived)) {
            EXPECT_TRUE(source_errors.count(error) != 0) << error;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sources, DerivedOfEveryClass, ::testing::Values(
    ClassCase{"ct_12_bit_signed", CAPTURE, "MONOCHROME2", 12, 1, "DERIVED\\SECONDARY\\AXIAL"},
    ClassCase{"mr_16_bit", CAPTURE, "MONOCHROME2", 16, 1, "DERIVED\\SECONDARY\\OTHER"},
    ClassCase{"us_rgb", CAPTURE, "RGB", 8, 1, "DERIVED\\SECONDARY\\ABDOMINAL\\0001"},
    ClassCase{"us_multi_frame_grey", GREY_BYTE_CAPTURE, "MONOCHROME2", 8, 3,
        "DERIVED\\SECONDARY\\ABDOMINAL\\0001"},
    ClassCase{"us_multi_frame_rgb", TRUE_COLOUR_CAPTURE, "RGB", 8, 2,
        "DERIVED\\SECONDARY\\ABDOMINAL\\0001"},
    ClassCase{"sc_rgb", CAPTURE, "RGB", 8, 1, "DERIVED\\SECONDARY"},
    ClassCase{"sc_grey_12_bit", CAPTURE, "MONOCHROME2", 12, 1, "DERIVED\\SECONDARY"},
    ClassCase{"sc_byte_frames", GREY_BYTE_CAPTURE, "MONOCHROME2", 8, 2, "DERIVED\\SECONDARY"},
    ClassCase{"sc_word_frames_12_bit", GREY_WORD_CAPTURE, "MONOCHROME2", 12, 2,
        "DERIVED\\SECONDARY"},
    ClassCase{"sc_true_colour_frames", TRUE_COLOUR_CAPTURE, "RGB", 8, 2, "DERIVED\\SECONDARY"},
    // Big endian, which the derived instance is not.
    ClassCase{"sc_rgb_big_endian", CAPTURE, "RGB", 8, 1, "DERIVED\\SECONDARY"},
    ClassCase{"ct_big_endian", CAPTURE, "MONOCHROME2", 12, 1,
        "DERIVED\\SECONDARY\\AXIAL"}),
    [](const auto& info) { return std::string(info.param.kind); });
// clang-format on

class DicomWrite : public ::testing::Test {
protected:
    // Carries the first frame only and leaves the grey flag and the frame count at their defaults,
    // which fits the single-frame sources of the tests that use it. The metadata holds the
    // source's path, so the file must still be there when the picture is written.
    SavedPicture restored_picture_of(const fs::path& source) {
        const DecodedImage decoded = decode_image(source);
        SavedPicture picture;
        picture.image = enhance_for_saving(decoded.image, EnhanceSettings{});
        picture.metadata = SavedMetadata{source, EnhanceSettings{}};
        return picture;
    }

    TempFolder temp_;
    // Declared after temp_ because it is built from it, and members are initialised in the order
    // of their declaration.
    const fs::path source_ = temp_ / "source.dcm";
};

TEST_F(DicomWrite, RefusesADcmNameForAPictureWithoutADicomSource) {
    const fs::path png = temp_ / "photo.png";
    ASSERT_TRUE(cv::imwrite(png.string(), fundus_frame(3, CV_8U, 255, 0)));
    SavedPicture picture = restored_picture_of(png);
    EXPECT_EQ(write_picture_file(temp_ / "photo.dcm", picture).result, WriteResult::unknown_format);
    // The second attempt has no source at all, where the first had one that is a PNG. Both must
    // end in the same result, and the folder's listing afterwards shows that neither left a file.
    picture.metadata.reset();
    EXPECT_EQ(write_picture_file(temp_ / "photo.dcm", picture).result, WriteResult::unknown_format);
    EXPECT_EQ(names_in(temp_.path()), std::set<std::string>{"photo.png"});
}

// The listing shows that the missing folder is not created on the way, and that no partial file is
// left beside the source.
TEST_F(DicomWrite, FailsIntoAMissingFolderLeavingNothingBehind) {
    write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
    const WriteReport report =
        write_picture_file(temp_ / "missing" / "derived.dcm", restored_picture_of(source_));
    EXPECT_EQ(report.result, WriteResult::failed);
    EXPECT_EQ(names_in(temp_.path()), std::set<std::string>{"source.dcm"});
}

// The source is read again for its attributes: one damaged since, or replaced by something else,
// fails the save with nothing written, and the program goes on.
TEST_F(DicomWrite, ASourceDamagedSinceItWasReadFailsTheSave) {
    // Plain function pointers, so the helpers from the support code and the lambda, which captures
    // nothing, fit in one list.
    const std::vector<std::pair<const char*, void (*)(const fs::path&)>> damages{
        {"cut short", write_dicom_cut_short},
        {"wrong length", write_dicom_wrong_length},
        {"not DICOM", [](const fs::path& path) { write_file_bytes(path, "no DICOM here"); }},
    };
    for (const auto& [name, damage] : damages) {
        write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
        // Decoded while the source is still whole, so the pixels are in memory before the damage.
        // What fails is then the second reading, for the attributes. The source is written anew at
        // the top of the loop, so one damage does not build on another.
        const SavedPicture picture = restored_picture_of(source_);
        damage(source_);
        EXPECT_EQ(write_picture_file(temp_ / "derived.dcm", picture).result, WriteResult::failed)
            << name;
        EXPECT_EQ(names_in(temp_.path()), std::set<std::string>{"source.dcm"}) << name;
    }
}

// The same path as every format: the bytes handed over before the rename are the file's, and a
// file already there stays when it is not to be replaced.
TEST_F(DicomWrite, TakesTheSafeWritePath) {
    write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
    const fs::path derived = temp_ / "derived.dcm";
    std::vector<uchar> handed_over;
    const WriteReport report =
        write_picture_file(derived, restored_picture_of(source_), Overwrite::refuse,
                           [&](const std::vector<uchar>& bytes) {
                               // Keeps a copy of the bytes and returns true to let the write go
                               // on. They are compared with the finished file further down, which
                               // shows that nothing is changed after the hand-over.
                               handed_over = bytes;
                               return true;
                           });
    ASSERT_EQ(report.result, WriteResult::written);
    const std::string written = file_bytes(derived);
    EXPECT_EQ(std::string(handed_over.begin(), handed_over.end()), written);
    // A DICOM file opens with a preamble of 128 bytes, followed by these four letters.
    EXPECT_EQ(written.substr(128, 4), "DICM");

    // The same save once more, now with the target in place. Besides the result, the bytes are
    // compared, as a refusal after the file had been touched would be too late.
    EXPECT_EQ(write_picture_file(derived, restored_picture_of(source_), Overwrite::refuse).result,
              WriteResult::target_exists);
    EXPECT_EQ(file_bytes(derived), written);
    EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"derived.dcm", "source.dcm"}));
}

// The source's instance with its attributes changed by `change`, written back in place.
template <typename Change>
void rewrite_source(const fs::path& path, Change change) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    ASSERT_TRUE(reader.Read());
    // `change` gets the reader's own data set by reference and must alter it in place, since that
    // same file is handed to the writer next.
    change(reader.GetFile().GetDataSet());
    gdcm::Writer writer;
    writer.SetFile(reader.GetFile());
    writer.SetFileName(path.c_str());
    ASSERT_TRUE(writer.Write());
}

// What pydicom reads of the derived instance of the source at `source_`, restored.
class DerivedAttributes : public DicomWrite {
protected:
    Fields derived_of_source() {
        const SavedPicture picture = restored_picture_of(source_);
        const fs::path derived = temp_ / "derived.dcm";
        // Tests call this repeatedly in a loop with one target name, so the instance of the round
        // before is removed first. On the first call there is nothing to remove, which fs::remove
        // does not treat as an error.
        fs::remove(derived);
        const WriteReport report = write_picture_file(derived, picture);
        EXPECT_EQ(report.result, WriteResult::written) << report.reason;
        const fs::path expected = temp_ / "expected.raw";
        // The script takes a path of expected samples, but the tests built on this look at
        // attributes only. An empty file fills the place, and "pixels_equal" must not be relied on
        // here.
        write_file_bytes(expected, "");
        return read_with_pydicom(derived, source_, expected);
    }
};

// A thousand above the source's number; a thousand when there is none to move up (worked out by
// hand from an IS's range, 2147483647 at most).
TEST_F(DerivedAttributes, NumberTheSeriesAThousandAboveTheSources) {
    // The upper limit from both sides: 2147482647 + 1000 is exactly 2147483647, while one more
    // would go past it and falls back to 1000. A leading space or plus sign is accepted, but
    // "12abc" is not read as 12, and a negative number counts as none.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"7", "1007"},          {"0", "1000"},          {" 42", "1042"},
        {"+5", "1005"},         {"", "1000"},           {"abc", "1000"},
        {"12abc", "1000"},      {"-5", "1000"},         {"2147482647", "2147483647"},
        {"2147482648", "1000"}, {"99999999999", "1000"}};
    for (const auto& [number, expected] : cases) {
        write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
        // The capture makes a std::string of its own, which put() needs, and the name inside the
        // lambda hides the outer one. Since put() pads to an even length, "7" is stored as "7 ",
        // so the trailing space must be accepted too.
        rewrite_source(source_, [number = std::string(number)](gdcm::DataSet& data) {
            put(data, gdcm::Tag(0x0020, 0x0011), gdcm::VR::IS, number);
        });
        EXPECT_EQ(derived_of_source()["series_number"], expected) << "'" << number << "'";
    }
    // An attribute that is absent, unlike the empty one in the list above, where the element is
    // there without a value.
    write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
    rewrite_source(source_, [](gdcm::DataSet& data) { data.Remove(gdcm::Tag(0x0020, 0x0011)); });
    EXPECT_EQ(derived_of_source()["series_number"], "1000") << "no Series Number";
}

// An ophthalmic photograph's Image Type: DERIVED\PRIMARY, and how it was derived: the source's
// own third value when it has one (a montage stays a montage), else FILTERED; values after the
// third stay.
TEST_F(DerivedAttributes, KeepWhatTheSourcesImageTypeSaysOfItsKind) {
    // Backslashes separate the values, doubled here for C++. The last case therefore has an empty
    // third value: FILTERED takes its place, and STEREO stays the fourth.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"ORIGINAL\\PRIMARY", "DERIVED\\PRIMARY\\FILTERED"},
        {"ORIGINAL\\PRIMARY\\MONTAGE", "DERIVED\\PRIMARY\\MONTAGE"},
        {"DERIVED\\PRIMARY\\MONTAGE\\STEREO", "DERIVED\\PRIMARY\\MONTAGE\\STEREO"},
        {"ORIGINAL\\PRIMARY\\\\STEREO", "DERIVED\\PRIMARY\\FILTERED\\STEREO"}};
    for (const auto& [type, expected] : cases) {
        write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
        rewrite_source(source_, [type = std::string(type)](gdcm::DataSet& data) {
            put(data, gdcm::Tag(0x0008, 0x0008), gdcm::VR::CS, type);
        });
        EXPECT_EQ(derived_of_source()["image_type"], expected) << type;
    }
}

// Each refusal names its cause, and nothing is written.
TEST_F(DicomWrite, TellsWhyItRefusesADerivedInstance) {
    write_dicom_sample(source_, sample_of("RGB", CV_8U, 0, 1));
    SavedPicture picture = restored_picture_of(source_);
    const fs::path derived = temp_ / "derived.dcm";

    // The copy shares its pixels with `picture`, but convertTo to another type allocates a new
    // matrix for its result, so the original stays in 8 bits for the refusals that follow.
    SavedPicture in_float = picture;
    picture.image.convertTo(in_float.image, CV_32F);
    EXPECT_EQ(write_picture_file(derived, in_float).reason,
              "a derived DICOM instance holds 8- or 16-bit samples, not 32-bit float ones");

    SavedPicture unlike = picture;
    // Half as high as the first frame. Its pixels are left unset, because the refusal is about the
    // size.
    unlike.further_frames = {cv::Mat(picture.image.rows / 2, picture.image.cols, CV_8UC3)};
    EXPECT_EQ(write_picture_file(derived, unlike).reason,
              "the frames differ in size or kind, and one instance holds frames alike");

    const fs::path colour_frames = temp_ / "colour_frames.dcm";
    make_class_source("us_multi_frame_rgb_16_bit", colour_frames);
    const DecodedImage decoded = decode_image(colour_frames);
    // With the first frame this makes the two that the reason below speaks of.
    ASSERT_EQ(decoded.further_frames.size(), 1u);
    SavedPicture deep;
    deep.image = decoded.image;
    deep.further_frames = decoded.further_frames;
    deep.metadata = SavedMetadata{colour_frames, EnhanceSettings{}};
    EXPECT_EQ(write_picture_file(derived, deep).reason,
              "no DICOM class for derived pictures holds 2 frames of 16-bit colour");

    // Blanks the SOP Class UID in the file, after the picture was made from it. The refusals that
    // need an intact source have to come before this step, and the damaged file comes last.
    rewrite_source(source_, [](gdcm::DataSet& data) {
        put(data, gdcm::Tag(0x0008, 0x0016), gdcm::VR::UI, "");
    });
    EXPECT_EQ(write_picture_file(derived, picture).reason,
              "the DICOM source names no SOP class or instance to derive from");

    write_dicom_cut_short(source_);
    const WriteReport damaged = write_picture_file(derived, picture);
    EXPECT_EQ(damaged.result, WriteResult::failed);
    EXPECT_EQ(damaged.reason, "the DICOM source can no longer be read: " + source_.string());
    EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"source.dcm", "colour_frames.dcm"}));
}

// ---- A DICOM source's pictures in other formats ----

class DicomSourceInOtherFormats : public ::testing::TestWithParam<const char*> {
protected:
    TempFolder temp_;
};

// One "key=value" string for each EXIF, IPTC and XMP entry, so a caller can look for an exact
// entry or compare only the start with a key.
std::vector<std::string> metadata_keys(const fs::path& path) {
    // Exiv2's XMP toolkit wants to be initialised before metadata is read through it.
    Exiv2::XmpParser::initialize();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    std::vector<std::string> keys;
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
        keys.push_back(datum.key() + "=" + datum.toString());
    }
    for (const Exiv2::Iptcdatum& datum : image->iptcData()) {
        keys.push_back(datum.key() + "=" + datum.toString());
    }
    for (const Exiv2::Xmpdatum& datum : image->xmpData()) {
        keys.push_back(datum.key() + "=" + datum.toString());
    }
    return keys;
}

// Two views of the saved file: the metadata as exiv2 lists it, held against the few keys the
// program may write, and then the raw bytes, searched for the patient's details in whatever part
// of the file they might stand.
TEST_P(DicomSourceInOtherFormats, CarryTheRecordAndNothingOfThePatient) {
    const fs::path source = temp_ / "source.dcm";
    write_dicom_sample(source, sample_of("RGB", CV_8U, 0, 1));
    const DecodedImage decoded = decode_image(source);
    ASSERT_FALSE(decoded.image.empty());
    SavedPicture picture;
    picture.image = enhance_for_saving(decoded.image, clahe_at(1.5));
    picture.metadata = SavedMetadata{source, clahe_at(1.5)};
    const fs::path saved = temp_ / (std::string("saved") + GetParam());

    const WriteReport report = write_picture_file(saved, picture);
    ASSERT_EQ(report.result, WriteResult::written);
    EXPECT_EQ(report.metadata, MetadataOutcome::kept);

    const std::vector<std::string> keys = metadata_keys(saved);
    const std::set<std::string> found(keys.begin(), keys.end());
    EXPECT_TRUE(found.count("Xmp.nivelux.ClaheClip=1.5")) << "the record is written";
    EXPECT_TRUE(found.count("Exif.Image.Software=Nivelux " NIVELUX_VERSION));
    // A list of what is allowed and not of what is forbidden, so an entry that nobody thought of
    // fails as well. rfind with position 0 tries the very start of the key only, which makes it a
    // test for a prefix.
    for (const std::string& key : keys) {
        const bool program_mark = key.rfind("Xmp.nivelux.", 0) == 0 ||
                                  key.rfind("Exif.Image.Software=", 0) == 0 ||
                                  key.rfind("Exif.Photo.PixelXDimension=", 0) == 0 ||
                                  key.rfind("Exif.Photo.PixelYDimension=", 0) == 0 ||
                                  key.rfind("Exif.Image.ExifTag=", 0) == 0;
        // A TIFF's own structure is read as EXIF too.
        const bool tiff_structure = std::string(GetParam()) == ".tif" &&
                                    key.rfind("Exif.Image.", 0) == 0 &&
                                    key.find("Software") == std::string::npos;
        EXPECT_TRUE(program_mark || tiff_structure) << key;
    }
    const std::string bytes = file_bytes(saved);
    for (const char* patient :
         {"Doe^Jane", "Doe", "PID-0001", "19700101", "ACC-0001", "2.25.1234567890123456789"}) {
        EXPECT_EQ(bytes.find(patient), std::string::npos) << patient;
    }
}

// Skips the dot, so ".png" gives the name "png", as a dot may not stand in a test's name.
INSTANTIATE_TEST_SUITE_P(Formats, DicomSourceInOtherFormats,
                         ::testing::Values(".png", ".jpg", ".tif"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
}  // namespace nivelux
