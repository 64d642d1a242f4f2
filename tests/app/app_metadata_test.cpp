/*
 * Plants EXIF and XMP tags in a small JPEG, opens it in the window, saves it from there and reads
 * the saved files back with Exiv2. One save is made with a CLAHE result on screen and must carry
 * the camera's tags plus the settings used; the other, of the original view, must carry the tags
 * alone.
 */
#include <cstdint>
#include <string>

#include <exiv2/exiv2.hpp>

#include "app/app_fixture.h"

namespace nivelux {
namespace {

// The tags a fundus camera writes into its JPEGs, as the saved picture must keep them.
const std::vector<std::pair<std::string, std::string>> CAMERA_TAGS = {
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "Canon EOS 80D"},
    {"Exif.Image.DateTime", "2023:05:17 10:42:03"},
    {"Exif.Photo.DateTimeOriginal", "2023:05:17 10:42:03"},
    {"Exif.Photo.ExposureTime", "1/125"},
    {"Exif.Photo.FNumber", "56/10"},
    {"Exif.Photo.ISOSpeedRatings", "200"},
    {"Exif.Photo.FocalLength", "50/1"},
    {"Exif.Photo.LensModel", "EF50mm f/1.8 STM"},
    {"Exif.Image.Orientation", "6"},
};

// A missing key reads as "", the same as an empty value, so a test can check for absence without
// handling the end iterator.
std::string text_of(const Exiv2::ExifData& exif, const std::string& key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? "" : it->toString();
}

// XmpKey throws if the key's prefix isn't registered with Exiv2, so an unknown prefix fails the
// test instead of reading as "".
std::string text_of(const Exiv2::XmpData& xmp, const std::string& key) {
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    return it == xmp.end() ? "" : it->toString();
}

class SavedMetadataInWindow : public AppFixture {
protected:
    std::filesystem::path camera_jpeg() {
        const std::filesystem::path path = write_file("fundus.jpg", test_picture());
        // The tags are changed in memory only, and reach the file with writeMetadata.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        Exiv2::ExifData exif;
        for (const auto& [key, value] : CAMERA_TAGS) {
            exif[key] = value;
        }
        // Stored as a 16-bit number, the type EXIF gives this tag; it still reads back as "6", as
        // the table expects.
        exif["Exif.Image.Orientation"] = std::uint16_t{6};
        image->setExifData(exif);
        image->xmpData()["Xmp.dc.source"] = "visit 2023-05-17";
        image->writeMetadata();
        return path;
    }

    // The answer is queued before the click, which asks for it. The save runs as a job, so the
    // file is read only once the jobs are done.
    Exiv2::Image::AutoPtr saved_as(const std::string& name) {
        const std::filesystem::path path = folder / name;
        dialogs.save_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(app->btn_save, Qt::LeftButton);
        EXPECT_TRUE(wait_jobs_done());
        EXPECT_TRUE(dialogs.errors.empty());
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        return image;
    }
};

TEST_F(SavedMetadataInWindow, ACameraJpegKeepsItsTagsAndRecordsTheVersionSaved) {
    make_app();
    open(camera_jpeg());
    ASSERT_TRUE(wait_idle());
    press_clahe(2.0);
    ASSERT_TRUE(wait_for([this] { return !app->canvas->clahe_image.empty(); }));
    ASSERT_TRUE(wait_idle());

    Exiv2::Image::AutoPtr clahe = saved_as("fundusc.jpg");
    for (const auto& [key, value] : CAMERA_TAGS) {
        EXPECT_EQ(text_of(clahe->exifData(), key), value) << key;
    }
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.dc.source"), "visit 2023-05-17");
    // The source was given no pixel dimensions, so the save must add them: 64 columns by 48 rows,
    // not swapped although orientation 6 means a quarter turn.
    EXPECT_EQ(text_of(clahe->exifData(), "Exif.Photo.PixelXDimension"), "64");
    EXPECT_EQ(text_of(clahe->exifData(), "Exif.Photo.PixelYDimension"), "48");
    // No slider was moved, so these are the starting settings, with two decimals for p and q and
    // three for K.
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.p"), "0.34");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.q"), "0.60");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.K"), "0.040");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.ClaheClip"), "2.0");
    // rfind from position 0 matches only a prefix, leaving the text after it free to change.
    EXPECT_EQ(text_of(clahe->exifData(), "Exif.Image.Software").rfind("Nivelux ", 0), 0u);

    // The source shown as it is keeps the tags and records no settings.
    app->canvas->view_mode = ViewMode::original;
    Exiv2::Image::AutoPtr source = saved_as("fundus_copy.jpg");
    EXPECT_EQ(text_of(source->exifData(), "Exif.Image.Model"), "Canon EOS 80D");
    EXPECT_EQ(text_of(source->xmpData(), "Xmp.nivelux.p"), "");
}

}  // namespace
}  // namespace nivelux
