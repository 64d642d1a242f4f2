/*
 * Runs the real window on JPEGs written to a fresh folder, saves what it shows and reads the saved
 * files back with Exiv2, so the checks see what reached the disk. Each test opens a source, waits
 * for the window to be idle, presses CLAHE, and then saves through a queued dialog answer. The
 * waits matter: opening, restoring and saving end later than the click that starts them. The saved
 * tags are compared as text, with an absent tag read as an empty string.
 */
#include <QStatusBar>
#include <cstdint>
#include <fstream>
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

// A missing tag gives "" instead of an exception, so a lost tag fails as a readable mismatch. An
// absent tag and an empty one can't be told apart here.
std::string text_of(const Exiv2::ExifData& exif, const std::string& key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? "" : it->toString();
}

// Exiv2 throws for a key whose prefix it doesn't know, so the nivelux prefix has to be registered
// by the time such a key is asked for.
std::string text_of(const Exiv2::XmpData& xmp, const std::string& key) {
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    return it == xmp.end() ? "" : it->toString();
}

class SavedMetadataInWindow : public AppFixture {
protected:
    // The pixels are encoded first and the tags added to the finished file; nothing set on the
    // image reaches the disk before writeMetadata.
    std::filesystem::path camera_jpeg() {
        const std::filesystem::path path = write_file("fundus.jpg", test_picture());
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        Exiv2::ExifData exif;
        for (const auto& [key, value] : CAMERA_TAGS) {
            exif[key] = value;
        }
        // Replaces the value the loop set with an unsigned 16-bit number, the type Exif gives this
        // tag. It still reads back as "6", as CAMERA_TAGS expects.
        exif["Exif.Image.Orientation"] = std::uint16_t{6};
        image->setExifData(exif);
        image->xmpData()["Xmp.dc.source"] = "visit 2023-05-17";
        image->writeMetadata();
        return path;
    }

    Exiv2::Image::AutoPtr saved_as(const std::string& name) {
        const std::filesystem::path path = folder / name;
        // Queued before the click, which is what asks for it.
        dialogs.save_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        // The save runs as a job: read sooner, the file could be missing or half written.
        EXPECT_TRUE(wait_jobs_done());
        // Errors pile up over the whole test, so one from an earlier step fails here too.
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
    // Being idle alone wouldn't show that the press had produced a CLAHE picture.
    ASSERT_TRUE(wait_for([this] { return !view().clahe_image().empty(); }));
    ASSERT_TRUE(wait_idle());

    Exiv2::Image::AutoPtr clahe = saved_as("fundusc.jpg");
    for (const auto& [key, value] : CAMERA_TAGS) {
        EXPECT_EQ(text_of(clahe->exifData(), key), value) << key;
    }
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.dc.source"), "visit 2023-05-17");
    // CAMERA_TAGS has no dimensions, so these come from the save: test_picture is 64 columns by 48
    // rows.
    EXPECT_EQ(text_of(clahe->exifData(), "Exif.Photo.PixelXDimension"), "64");
    EXPECT_EQ(text_of(clahe->exifData(), "Exif.Photo.PixelYDimension"), "48");
    // No slider was moved, so these are the starting settings, p and q written with two decimals
    // and K with three.
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.p"), "0.34");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.q"), "0.60");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.K"), "0.040");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.ClaheClip"), "2.0");
    // A result of 0 from rfind means the text starts with "Nivelux "; whatever follows is left
    // open.
    EXPECT_EQ(text_of(clahe->exifData(), "Exif.Image.Software").rfind("Nivelux ", 0), 0u);

    // The source shown as it is keeps the tags and its name's "p", and says what it holds: the
    // source, with no settings.
    QTest::keyClick(app.get(), Qt::Key_V);
    ASSERT_EQ(view().view_mode(), ViewMode::original);
    Exiv2::Image::AutoPtr source = saved_as("fundusp.jpg");
    EXPECT_EQ(app->statusBar()->currentMessage(),
              QStringLiteral("Saved the source version as fundusp.jpg"));
    EXPECT_EQ(text_of(source->exifData(), "Exif.Image.Model"), "Canon EOS 80D");
    EXPECT_EQ(text_of(source->xmpData(), "Xmp.nivelux.Holds"), "source");
    for (const char* setting : {"p", "q", "K", "ClaheClip", "Incomplete"}) {
        EXPECT_EQ(text_of(source->xmpData(), std::string("Xmp.nivelux.") + setting), "") << setting;
    }
    EXPECT_EQ(text_of(source->xmpData(), "Xmp.dc.source"), "visit 2023-05-17");
}

// A JPEG cut in its image data opens with its lower rows grey: the status bar says so for as long
// as it is on screen, and every version saved records it.
TEST_F(SavedMetadataInWindow, APhotoCutShortSaysSoAndItsSavesRecordIt) {
    make_app();
    cv::Mat photo(480, 640, CV_8UC3);
    // Noise compresses badly, so nearly all the bytes are image data and the first half still
    // holds the whole header.
    cv::randu(photo, 0, 255);
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", photo, bytes));
    const std::filesystem::path cut = folder / "cut.jpg";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before it is opened.
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size() / 2));
    open(cut);
    ASSERT_TRUE(wait_idle());
    // A cut photo is opened with a notice, not refused with an error dialog.
    ASSERT_TRUE(dialogs.errors.empty());
    const QString incomplete = QStringLiteral("incomplete: the file is damaged or cut short");
    EXPECT_TRUE(app->status_version()->text().contains(incomplete))
        << app->status_version()->text().toStdString();
    press_clahe(1.5);
    ASSERT_TRUE(wait_for([this] { return !view().clahe_image().empty(); }));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(app->status_version()->text().contains(incomplete));

    Exiv2::Image::AutoPtr clahe = saved_as("cutc.jpg");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.ClaheClip"), "1.5");
    EXPECT_EQ(text_of(clahe->xmpData(), "Xmp.nivelux.Incomplete"),
              "the source file is damaged or cut short: the picture is incomplete");

    // A whole photo opened next says nothing of the kind.
    open(write_file("whole.jpg", photo));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(app->status_version()->text().contains(incomplete));
    EXPECT_EQ(text_of(saved_as("wholep.jpg")->xmpData(), "Xmp.nivelux.Incomplete"), "");
}

}  // namespace
}  // namespace nivelux
