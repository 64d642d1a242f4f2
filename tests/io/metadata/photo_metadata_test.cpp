/*
 * Checks what a saved picture keeps of its source photo: EXIF, XMP, IPTC and ICC profile, plus an
 * XMP record of the enhancement settings. The helpers build a source photo in a temporary folder,
 * write_image_file saves other pixels with that source named, and the target is opened again with
 * exiv2, OpenCV or Qt and compared with what went in. Sources that are damaged, absent or already
 * enhanced go the same way, as does a target format without metadata. The last test asks
 * carries_record about files of each kind.
 */
#include "io/metadata/photo_metadata.h"

#include "io/image_file_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColorSpace>
#include <QImage>
#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// What a fundus camera writes, as the saved files must keep it.
const std::vector<std::pair<std::string, std::string>> CAMERA_EXIF = {
    {"Exif.Image.Make", "Topcon"},
    {"Exif.Image.Model", "TRC-NW8"},
    {"Exif.Photo.DateTimeOriginal", "2023:05:17 10:42:03"},
    {"Exif.Photo.ExposureTime", "1/60"},
    {"Exif.Photo.LensModel", "Fundus 45"},
};

// A file that can't be opened gives an empty vector, not an error.
std::vector<uchar> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<uchar>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// An ICC profile as far as exiv2 checks one: its first four bytes give its length.
std::vector<uchar> icc_profile() {
    std::vector<uchar> profile(300);
    // The cast keeps the low eight bits, so byte 100 is 700 mod 256 = 188. A varied pattern shows
    // a shifted or shortened profile when the bytes are compared.
    for (std::size_t i = 0; i < profile.size(); ++i) {
        profile[i] = static_cast<uchar>(i * 7);
    }
    // The length is stored high byte first: 300 is 0x012C, so the four bytes are 0, 0, 1 and 44.
    // It must change together with the vector's size above.
    profile[0] = 0;
    profile[1] = 0;
    profile[2] = 300 >> 8;
    profile[3] = 300 & 0xff;
    return profile;
}

cv::Mat noise_image(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    // The upper bound is exclusive, so samples run to 254 or 65534. Each call moves OpenCV's
    // random generator on, which is why a source and the picture saved from it differ.
    cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
    return image;
}

std::vector<uchar> small_jpeg() {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", noise_image(8, 8, CV_8UC3), bytes);
    return bytes;
}

// exiv2 throws on an XMP key whose prefix isn't registered, so this has to run before a test
// builds a key such as "Xmp.nivelux.p".
void prepare_test_xmp() {
    Exiv2::XmpParser::initialize();
    Exiv2::XmpProperties::registerNs(RECORD_NAMESPACE, RECORD_PREFIX);
}

// A photo as a camera leaves it: EXIF with orientation 6, a thumbnail where the format holds
// one, an ICC profile, XMP and IPTC.
void make_camera_photo(const fs::path& path, const cv::Mat& pixels) {
    // A fatal assertion needs a function returning void, and it ends this helper alone: the
    // calling test runs on.
    ASSERT_TRUE(cv::imwrite(path.string(), pixels));
    prepare_test_xmp();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    // Starts from a copy of the tags the file already has, because setExifData replaces the whole
    // set and an empty one would drop them.
    Exiv2::ExifData exif = image->exifData();
    for (const auto& [key, value] : CAMERA_EXIF) {
        exif[key] = value;
    }
    // The integer's type decides the tag's type: uint16_t is stored as a SHORT, uint32_t as a
    // LONG.
    exif["Exif.Image.Orientation"] = std::uint16_t{6};
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(pixels.cols);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(pixels.rows);
    if (path.extension() == ".jpg") {
        const std::vector<uchar> thumbnail = small_jpeg();
        // ExifThumb works on the ExifData it is given, so the thumbnail must go in before exif is
        // handed to the image.
        Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(),
                                                static_cast<long>(thumbnail.size()));
    }
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.source"] = "visit 2023-05-17";
    // The width is stated a second time in XMP, so a save has to correct both places.
    xmp["Xmp.exif.PixelXDimension"] = std::to_string(pixels.cols);
    image->setXmpData(xmp);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = "left eye";
    image->setIptcData(iptc);
    const std::vector<uchar> profile = icc_profile();
    Exiv2::DataBuf icc(profile.data(), static_cast<long>(profile.size()));
    // setIccProfile takes its buffer by non-const reference, hence the named variable. It also
    // checks the length in the header against the buffer's size.
    image->setIccProfile(icc);
    // Until this call the new metadata exists in memory only.
    image->writeMetadata();
}

Exiv2::Image::AutoPtr read_metadata(const fs::path& path) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    return image;
}

// A missing tag reads as "", so comparing with "" tests for absence. findKey is used because
// operator[] would add the tag it looks for.
std::string exif_text(Exiv2::Image& image, const std::string& key) {
    const auto it = image.exifData().findKey(Exiv2::ExifKey(key));
    return it == image.exifData().end() ? "" : it->toString();
}

std::string xmp_text(Exiv2::Image& image, const std::string& key) {
    const auto it = image.xmpData().findKey(Exiv2::XmpKey(key));
    return it == image.xmpData().end() ? "" : it->toString();
}

std::string iptc_text(Exiv2::Image& image, const std::string& key) {
    const auto it = image.iptcData().findKey(Exiv2::IptcKey(key));
    return it == image.iptcData().end() ? "" : it->toString();
}

// An image without a profile gives an empty vector, so a lost profile fails the comparison with
// icc_profile() like a changed one.
std::vector<uchar> icc_of(Exiv2::Image& image) {
    if (!image.iccProfileDefined()) {
        return {};
    }
    const Exiv2::DataBuf* profile = image.iccProfile();
    return {profile->pData_, profile->pData_ + profile->size_};
}

// One row of the parameter table. The pixel type serves for both the source photo and the saved
// picture, and lossless decides whether their pixels can be compared exactly.
struct FormatCase {
    const char* extension;
    int type;
    bool lossless;
    // OpenCV reads a TIFF's pixels upright, a JPEG's and a PNG's as they are stored.
    const char* orientation;
};

class CarriedMetadata : public ::testing::TestWithParam<FormatCase> {
protected:
    TempFolder temp_;
    // Initialised from temp_, so it has to stay declared after it.
    const fs::path& folder_ = temp_.path();
};

TEST_P(CarriedMetadata, SavedPictureKeepsTheCamerasMetadataAndRecordsTheSettings) {
    const FormatCase format = GetParam();
    const fs::path source = folder_ / (std::string("photo") + format.extension);
    make_camera_photo(source, noise_image(48, 64, format.type));
    // The saved picture has other pixels, and another size, than its source.
    const cv::Mat saved = noise_image(30, 40, format.type);
    const fs::path target = folder_ / (std::string("photo_p") + format.extension);
    // Starts at a value the test doesn't expect, so a writer that leaves it untouched fails the
    // check below.
    MetadataOutcome outcome = MetadataOutcome::lost;
    // The inner braces name the source and the settings in the order p, q, K, clip. They come back
    // below as the texts "0.30", "0.50", "0.070" and "2.5".
    ASSERT_EQ(write_image_file(target, saved, Overwrite::replace,
                               {source, EnhanceSettings{0.3, 0.5, 0.07, 2.5}}, &outcome),
              WriteResult::written);
    EXPECT_EQ(outcome, MetadataOutcome::kept);

    Exiv2::Image::AutoPtr image = read_metadata(target);
    for (const auto& [key, value] : CAMERA_EXIF) {
        EXPECT_EQ(exif_text(*image, key), value) << key;
    }
    EXPECT_EQ(exif_text(*image, "Exif.Image.Orientation"), format.orientation);
    // The source said 64 by 48. The saved picture has 40 columns and 30 rows, and the tags must
    // follow it.
    EXPECT_EQ(exif_text(*image, "Exif.Photo.PixelXDimension"), "40");
    EXPECT_EQ(exif_text(*image, "Exif.Photo.PixelYDimension"), "30");
    EXPECT_EQ(exif_text(*image, "Exif.Image.Software"), "Nivelux " NIVELUX_VERSION);
    // The JPEG source had a thumbnail of its own picture, which would no longer match the saved
    // one. Size 0 means none is left.
    EXPECT_EQ(Exiv2::ExifThumbC(image->exifData()).copy().size_, 0);
    EXPECT_EQ(icc_of(*image), icc_profile());
    EXPECT_EQ(iptc_text(*image, "Iptc.Application2.Caption"), "left eye");
    EXPECT_EQ(xmp_text(*image, "Xmp.dc.source"), "visit 2023-05-17");
    EXPECT_EQ(xmp_text(*image, "Xmp.exif.PixelXDimension"), "40");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.p"), "0.30");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.q"), "0.50");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.K"), "0.070");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.ClaheClip"), "2.5");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.Version"), NIVELUX_VERSION);

    // The pixels are the saved picture's, never turned again by the orientation tag.
    const cv::Mat back = cv::imread(target.string(), cv::IMREAD_UNCHANGED);
    // The read ignores the orientation tag, so a picture the writer had turned would come back
    // with 40 rows and 30 columns. Size and type must agree before cv::norm, which throws on a
    // mismatch.
    ASSERT_EQ(back.size(), saved.size());
    ASSERT_EQ(back.type(), saved.type());
    if (format.lossless) {
        // NORM_INF is the largest difference in any sample, so 0 means identical pixels. JPEG
        // loses detail and skips this.
        EXPECT_EQ(cv::norm(back, saved, cv::NORM_INF), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CarriedMetadata,
                         ::testing::Values(FormatCase{".jpg", CV_8UC3, false, "6"},
                                           FormatCase{".png", CV_8UC3, true, "6"},
                                           FormatCase{".tif", CV_8UC3, true, "1"},
                                           FormatCase{".tif", CV_16UC3, true, "1"}),
                         [](const auto& info) {
                             // Skips the dot, as test names may hold only letters, digits and
                             // underscores. The depth keeps the two TIFF cases apart, as "tif8"
                             // and "tif16".
                             return std::string(info.param.extension + 1) +
                                    (CV_MAT_DEPTH(info.param.type) == CV_16U ? "16" : "8");
                         });

class PhotoMetadata : public ::testing::Test {
protected:
    // A JPEG that an earlier enhancement saved: a CLAHE version's record.
    fs::path enhanced_source() {
        const fs::path source = folder_ / "earlier.jpg";
        make_camera_photo(source, noise_image(20, 20, CV_8UC3));
        Exiv2::Image::AutoPtr image = read_metadata(source);
        // Adds to a copy of the photo's XMP, so Xmp.dc.source survives beside the record for a
        // later test to find.
        Exiv2::XmpData xmp = image->xmpData();
        xmp["Xmp.nivelux.p"] = "0.24";
        xmp["Xmp.nivelux.ClaheClip"] = "1.5";
        xmp["Xmp.nivelux.Version"] = "0.9";
        image->setXmpData(xmp);
        image->writeMetadata();
        return source;
    }

    TempFolder temp_;
    const fs::path& folder_ = temp_.path();
    const cv::Mat picture_ = noise_image(16, 24, CV_8UC3);
};

// The earlier record has a clip of 1.5 and the new settings have none. Merging the two would leave
// that 1.5 beside the new p of 0.40, describing an enhancement that never took place.
TEST_F(PhotoMetadata, ANewRecordReplacesTheOldOneWhole) {
    const fs::path target = folder_ / "again.jpg";
    ASSERT_EQ(write_image_file(target, picture_, Overwrite::replace,
                               {enhanced_source(), EnhanceSettings{0.4, 0.6, 0.04, {}}}),
              WriteResult::written);
    Exiv2::Image::AutoPtr image = read_metadata(target);
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.p"), "0.40");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.ClaheClip"), "");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.Version"), NIVELUX_VERSION);
    EXPECT_EQ(xmp_text(*image, "Xmp.dc.source"), "visit 2023-05-17");
}

// With no settings given, the source's record passes through unchanged, while the Software tag
// still names the program that wrote the file.
TEST_F(PhotoMetadata, TheSourcesOwnPixelsKeepTheirRecord) {
    const fs::path target = folder_ / "copy.jpg";
    ASSERT_EQ(write_image_file(target, picture_, Overwrite::replace, {enhanced_source(), {}}),
              WriteResult::written);
    Exiv2::Image::AutoPtr image = read_metadata(target);
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.p"), "0.24");
    EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.ClaheClip"), "1.5");
    EXPECT_EQ(exif_text(*image, "Exif.Image.Make"), "Topcon");
    EXPECT_EQ(exif_text(*image, "Exif.Image.Software"), "Nivelux " NIVELUX_VERSION);
}

// Settings and the texts expected for them: two decimals for p and q, three for K, one for the
// clip.
struct RecordCase {
    EnhanceSettings settings;
    const char* p;
    const char* q;
    const char* K;
    const char* clip;  // "" for none
};

// The record reads as the window's labels show the values, whatever sum of steps a slider
// arrived at them by, and is what the XMP packet itself holds, not only exiv2's reading of it.
TEST_F(PhotoMetadata, TheRecordWritesTheSlidersDecimals) {
    const std::vector<RecordCase> cases = {
        {{0.3, 0.6, 0.04, 2.0}, "0.30", "0.60", "0.040", "2.0"},
        {{0.24 + 5 * 0.02, 0.02 + 29 * 0.02, 0.01 + 3 * 0.03, std::nullopt},
         "0.34",
         "0.60",
         "0.100",
         ""},
        {{0.44, 0.94, 0.01, 0.5}, "0.44", "0.94", "0.010", "0.5"},
        {{0.26, 0.02, 0.07, 3.0}, "0.26", "0.02", "0.070", "3.0"},
    };
    for (const RecordCase& c : cases) {
        const fs::path target = folder_ / "record.png";
        // The empty path means there is no source photo, so the record has to be written without
        // any metadata to carry over. Each pass replaces the same file.
        ASSERT_EQ(write_image_file(target, picture_, Overwrite::replace, {{}, c.settings}),
                  WriteResult::written);
        Exiv2::Image::AutoPtr image = read_metadata(target);
        EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.p"), c.p);
        EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.q"), c.q);
        EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.K"), c.K);
        EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.ClaheClip"), c.clip);
        const std::string packet = image->xmpPacket();
        // Searches the raw XML for the attribute form, such as nivelux:K="0.040", so trailing
        // zeros must be in the file itself.
        EXPECT_NE(packet.find(std::string("nivelux:K=\"") + c.K + "\""), std::string::npos)
            << packet;
    }
}

// Cuts the EXIF block of a JPEG to its first half, the segment's length made to agree.
std::vector<uchar> truncate_exif(std::vector<uchar> jpeg) {
    // Begins after the two-byte start marker. Each segment is 0xFF, a marker byte and a big-endian
    // length that counts its own two bytes, so the next one starts at 2 + length.
    for (std::size_t at = 2; at + 4 < jpeg.size();) {
        const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        // XMP uses the same 0xE1 marker, so the text after the length decides.
        if (jpeg[at + 1] == 0xE1 &&
            std::string(jpeg.begin() + at + 4, jpeg.begin() + at + 8) == "Exif") {
            // With a length of 200, 100 are kept: bytes at + 102 to at + 201 go, the length
            // becomes 0, 100, and the next segment follows at at + 102. The file's structure stays
            // readable and only the EXIF inside is cut off.
            const std::size_t kept = length / 2;
            jpeg.erase(jpeg.begin() + static_cast<long>(at + 2 + kept),
                       jpeg.begin() + static_cast<long>(at + 2 + length));
            jpeg[at + 2] = static_cast<uchar>(kept >> 8);
            jpeg[at + 3] = static_cast<uchar>(kept & 0xff);
            return jpeg;
        }
        at += 2 + length;
    }
    // The function returns a value, so it can't use a fatal assertion. This records the failure
    // and lets the test go on with the unchanged bytes.
    ADD_FAILURE() << "no EXIF block";
    return jpeg;
}

// Metadata is secondary to the picture: whatever is wrong with the source, the save must succeed
// and the new settings must still be recorded.
TEST_F(PhotoMetadata, ABrokenOrMissingSourceStillSavesThePicture) {
    const fs::path camera = folder_ / "camera.jpg";
    make_camera_photo(camera, noise_image(20, 20, CV_8UC3));
    const fs::path truncated = folder_ / "truncated.jpg";
    write_bytes(truncated, truncate_exif(file_bytes(camera)));
    const fs::path garbage = folder_ / "garbage.jpg";
    // The length 0x10 promises 14 more bytes after it, but the file ends after 7.
    write_bytes(garbage, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'M'});

    for (const fs::path& source : {truncated, garbage, folder_ / "gone.jpg"}) {
        const fs::path target = folder_ / ("saved_" + source.filename().string());
        ASSERT_EQ(write_image_file(target, picture_, Overwrite::replace,
                                   {source, EnhanceSettings{0.3, 0.5, 0.07, {}}}),
                  WriteResult::written)
            << source;
        EXPECT_EQ(cv::imread(target.string(), cv::IMREAD_UNCHANGED).size(), picture_.size())
            << source;
        Exiv2::Image::AutoPtr image = read_metadata(target);
        EXPECT_EQ(xmp_text(*image, "Xmp.nivelux.p"), "0.30") << source;
    }
    // Without settings there is no record to write either, and the missing source must be reported
    // as lost though the picture is saved.
    MetadataOutcome outcome = MetadataOutcome::kept;
    write_image_file(folder_ / "saved.png", picture_, Overwrite::replace,
                     {folder_ / "gone.jpg", {}}, &outcome);
    EXPECT_EQ(outcome, MetadataOutcome::lost);
}

TEST_F(PhotoMetadata, FormatsWithoutMetadataGetThePlainEncoding) {
    const fs::path source = folder_ / "camera.jpg";
    make_camera_photo(source, noise_image(20, 20, CV_8UC3));
    MetadataOutcome outcome = MetadataOutcome::kept;
    ASSERT_EQ(write_image_file(folder_ / "a.bmp", picture_, Overwrite::replace,
                               {source, EnhanceSettings{0.3, 0.5, 0.07, {}}}, &outcome),
              WriteResult::written);
    // Different from lost: the source was readable, but the target format has no place for its
    // metadata.
    EXPECT_EQ(outcome, MetadataOutcome::not_stored);
    std::vector<uchar> plain;
    ASSERT_TRUE(cv::imencode(".bmp", picture_, plain));
    // Byte for byte OpenCV's own encoding, so nothing was added to the file.
    EXPECT_EQ(file_bytes(folder_ / "a.bmp"), plain);
}

// A real profile, read back by another reader than exiv2: Qt's PNG reader (libpng) drops a
// profile whose chunk has no name, as exiv2 alone would write it.
TEST(PngColourProfile, ReachesReadersThatCheckItsChunk) {
    TempFolder temp;
    const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    ASSERT_FALSE(srgb.isEmpty());
    const fs::path source = temp / "photo.jpg";
    ASSERT_TRUE(cv::imwrite(source.string(), noise_image(48, 64, CV_8UC3)));
    {
        // The inner block closes exiv2's image before write_image_file opens the same file.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string());
        image->readMetadata();
        Exiv2::DataBuf icc(reinterpret_cast<const Exiv2::byte*>(srgb.constData()),
                           static_cast<long>(srgb.size()));
        image->setIccProfile(icc);
        image->writeMetadata();
    }
    const fs::path target = temp / "photop.png";
    MetadataOutcome outcome = MetadataOutcome::lost;
    ASSERT_EQ(write_image_file(target, noise_image(30, 40, CV_8UC3), Overwrite::replace,
                               {source, std::nullopt}, &outcome),
              WriteResult::written);
    EXPECT_EQ(outcome, MetadataOutcome::kept);
    const QImage saved(QString::fromStdString(target.string()));
    ASSERT_FALSE(saved.isNull());
    // Compares the colour space Qt made of the profile, so a chunk that Qt refuses fails here even
    // if exiv2 would read it.
    EXPECT_EQ(saved.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

// The program's own outputs are told from photos by the record alone, whatever their format or
// name, and a file that can't be read is no output.
TEST_F(PhotoMetadata, TellsWhichFilesCarryTheRecord) {
    const fs::path camera = folder_ / "camera.jpg";
    make_camera_photo(camera, noise_image(20, 20, CV_8UC3));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is examined.
    std::ofstream(folder_ / "notes.jpg") << "no picture";
    write_bytes(folder_ / "garbage.jpg",
                {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'M'});
    const EnhanceSettings restored{0.3, 0.5, 0.07, {}};
    struct Case {
        const char* name;
        std::optional<SavedMetadata> saved;  // written by the program, or already in place
        bool carries;
    };
    // The two copies have no settings of their own and differ by source: the camera photo has no
    // record to pass on, the earlier enhancement does. enhanced_source() writes its file while
    // this table is built.
    const Case cases[] = {
        {"restored.jpg", SavedMetadata{camera, restored}, true},
        {"restored.png", SavedMetadata{camera, restored}, true},
        {"restored.tif", SavedMetadata{camera, EnhanceSettings{0.3, 0.5, 0.07, 2.0}}, true},
        {"copy.png", SavedMetadata{camera, std::nullopt}, false},  // the source's own pixels
        {"earlier_copy.jpg", SavedMetadata{enhanced_source(), std::nullopt}, true},
        {"camera.jpg", std::nullopt, false},
        {"notes.jpg", std::nullopt, false},
        {"garbage.jpg", std::nullopt, false},
        {"gone.jpg", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const fs::path path = folder_ / c.name;
        // Entries without a value must not be written, or camera.jpg would be replaced and
        // gone.jpg would exist.
        if (c.saved) {
            ASSERT_EQ(write_image_file(path, picture_, Overwrite::replace, *c.saved),
                      WriteResult::written)
                << c.name;
        }
        EXPECT_EQ(carries_record(path), c.carries) << c.name;
    }
}

}  // namespace
}  // namespace nivelux
