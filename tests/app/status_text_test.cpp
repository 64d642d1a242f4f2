/*
 * Checks the short texts shown about a picture: its version, size and depth, the zoom, the pixel
 * read, DICOM facts, a step through the folder and the name of a saved file. Most tests walk a
 * table of inputs with the exact text expected, so spacing, decimals and punctuation all count.
 * The pictures are small matrices made in memory; the saved-file test alone creates folders,
 * because it compares real paths. Texts are compared as UTF-8, which the × and … in them need.
 */
#include "app/status_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>

#include "support/temp_folder.h"

namespace nivelux {
namespace {

TEST(VersionText, NamesTheVersionAndWhatMadeIt) {
    struct Case {
        ViewMode mode;
        EnhanceSettings shown;
        const char* expected;
    };
    const Case cases[] = {
        {ViewMode::original, {0.34, 0.6, 0.04, std::nullopt}, "Source"},
        {ViewMode::original, {0.3, 0.5, 0.07, 2.0}, "Source"},  // whatever else is held
        {ViewMode::procesada, {0.34, 0.6, 0.04, std::nullopt}, "Restored p=0.34 q=0.60 K=0.040"},
        {ViewMode::procesada, {0.24, 0.94, 0.1, 1.5}, "Restored p=0.24 q=0.94 K=0.100"},
        {ViewMode::clahe, {0.34, 0.6, 0.04, 2.0}, "CLAHE 2.0 on restored p=0.34 q=0.60 K=0.040"},
        {ViewMode::clahe, {0.44, 0.02, 0.01, 0.5}, "CLAHE 0.5 on restored p=0.44 q=0.02 K=0.010"},
        {ViewMode::clahe,
         {0.34, 0.6, 0.04, std::nullopt},
         "CLAHE on restored p=0.34 q=0.60 K=0.040"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_text(c.mode, c.shown).toStdString(), c.expected);
    }
}

TEST(PictureText, GivesNameSizeAndDepth) {
    struct Case {
        int type;
        const char* expected;
    };
    const Case cases[] = {
        {CV_8UC3, "fundus.png  7 × 5, 8-bit"},
        {CV_16UC3, "fundus.png  7 × 5, 16-bit"},
        {CV_32FC3, "fundus.png  7 × 5, 32-bit float"},
        {CV_64FC1, "fundus.png  7 × 5, 64-bit float"},
    };
    for (const Case& c : cases) {
        // cv::Mat takes rows before columns, so (5, 7) is a picture 7 wide and 5 high, the order
        // the text uses.
        EXPECT_EQ(picture_text(QStringLiteral("fundus.png"), cv::Mat(5, 7, c.type)).toStdString(),
                  c.expected);
    }
}

TEST(ZoomText, CountsTheScreensOwnPixels) {
    struct Case {
        double zoom;
        double dpr;
        const char* expected;
    };
    // The percentage is zoom times dpr times 100, rounded to a whole number: 0.5 at 2.0 gives 100,
    // 6.0392 at 1.0 gives 603.92 and reads 604, and 1.331 gives 133.1 and reads 133.
    const Case cases[] = {
        {1.0, 1.0, "100 %"}, {0.5, 2.0, "100 %"},   {6.0392, 1.0, "604 %"},
        {0.1, 1.0, "10 %"},  {1.331, 1.0, "133 %"}, {1.0, 1.5, "150 %"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_text(c.zoom, c.dpr).toStdString(), c.expected) << c.zoom << " at " << c.dpr;
    }
}

TEST(SampleText, ReadsThePixelInThePicturesOwnUnits) {
    cv::Mat eight(2, 3, CV_8UC3, cv::Scalar(0, 0, 0));
    // at takes row then column, so (1, 2) is the pixel x=2 y=1. The first channel reads as R, so
    // these pictures are in RGB order, not OpenCV's customary BGR.
    eight.at<cv::Vec3b>(1, 2) = {255, 128, 7};
    cv::Mat sixteen(2, 3, CV_16UC3, cv::Scalar(0, 0, 0));
    sixteen.at<cv::Vec<std::uint16_t, 3>>(0, 1) = {65535, 1000, 3};
    cv::Mat single(2, 3, CV_32FC3, cv::Scalar(0, 0, 0));
    single.at<cv::Vec3f>(1, 0) = {0.5f, 0.123456f, 1.0f};
    cv::Mat twice(2, 3, CV_64FC3, cv::Scalar(0, 0, 0));
    // Float samples show four decimals and are not limited to 0 to 1: -0.25 and 2.0 print as they
    // are, while 0.00004 rounds to 0.0000.
    twice.at<cv::Vec3d>(0, 0) = {-0.25, 2.0, 0.00004};

    struct Case {
        const cv::Mat* picture;
        QPoint pixel;
        const char* expected;
    };
    // The pictures are 3 wide and 2 high, so x runs from 0 to 2 and x=3 is the first column
    // outside. A pixel outside gives an empty text.
    const Case cases[] = {
        {&eight, {2, 1}, "x=2 y=1  R=255 G=128 B=7"},
        {&eight, {0, 0}, "x=0 y=0  R=0 G=0 B=0"},
        {&sixteen, {1, 0}, "x=1 y=0  R=65535 G=1000 B=3"},
        {&single, {0, 1}, "x=0 y=1  R=0.5000 G=0.1235 B=1.0000"},
        {&twice, {0, 0}, "x=0 y=0  R=-0.2500 G=2.0000 B=0.0000"},
        {&eight, {3, 0}, ""},   // right of the picture
        {&eight, {0, -1}, ""},  // above it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_text(c.pixel, *c.picture).toStdString(), c.expected)
            << c.pixel.x() << ", " << c.pixel.y();
    }
}

// A grey file's picture is widened to three equal channels; its readout is the one value.
TEST(SampleText, ReadsAGreyFilesPixelAsOneValue) {
    cv::Mat sixteen(2, 3, CV_16UC3, cv::Scalar(274, 274, 274));
    // Alpha is kept apart from the grey value: the three equal channels give v=90 and the fourth
    // follows as A=255.
    cv::Mat with_alpha(2, 3, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    cv::Mat single(2, 3, CV_32FC3, cv::Scalar(0.25, 0.25, 0.25));
    struct Case {
        const cv::Mat* picture;
        QPoint pixel;
        const char* expected;
    };
    const Case cases[] = {
        {&sixteen, {2, 1}, "x=2 y=1  v=274"},
        {&with_alpha, {0, 0}, "x=0 y=0  v=90 A=255"},
        {&single, {1, 0}, "x=1 y=0  v=0.2500"},
        {&sixteen, {3, 0}, ""},
    };
    for (const Case& c : cases) {
        // The third argument marks the file as grey. Equal channels alone do not decide it: the
        // black pixel in the test above has three equal values and still reads R=0 G=0 B=0.
        EXPECT_EQ(sample_text(c.pixel, *c.picture, true).toStdString(), c.expected)
            << c.pixel.x() << ", " << c.pixel.y();
    }
}

TEST(PictureDetails, FollowTheNameInPictureText) {
    const cv::Mat picture(5, 7, CV_16UC3);
    EXPECT_EQ(picture_details(picture).toStdString(), "  7 × 5, 16-bit");
    // The details carry the two leading spaces themselves, so joining them straight to the name
    // gives the same text as picture_text.
    EXPECT_EQ(picture_text(QStringLiteral("a.png"), picture),
              QStringLiteral("a.png") + picture_details(picture));
}

// What a grader checks first of a DICOM photo, those facts the file gives, and nothing for a
// single frame that tells neither eye nor date.
TEST(DicomDetails, TellTheFrameTheEyeAndTheDateTheFileGives) {
    struct Case {
        DicomFacts facts;
        const char* expected;
    };
    // Each part brings its own leading comma, so any of them can be absent without leaving a stray
    // separator. The first fact is the number of frames, named only above 1; the second (8, 12 or
    // 16) does not appear in the text.
    const Case cases[] = {
        {{2, 8, "OD", "2024-05-17"}, ", frame 1 of 2, OD, 2024-05-17"},
        {{1, 8, "OS", "2023-11-02"}, ", OS, 2023-11-02"},
        {{3, 16, "", ""}, ", frame 1 of 3"},
        {{1, 12, "", "2024-01-09"}, ", 2024-01-09"},
        {{2, 8, "OU", ""}, ", frame 1 of 2, OU"},
        {{1, 8, "", ""}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dicom_details(c.facts).toStdString(), c.expected) << c.expected;
    }
}

TEST(StepText, SaysWhatAStepThroughTheFolderPassedAndWhereItEnded) {
    struct Case {
        int steps;
        bool found;
        int passed_over;
        const char* expected;
    };
    // The sign of steps picks the end of the folder, last for 1 and first for -1, and matters only
    // when no photo was found. A find with nothing passed over needs no message. When both parts
    // apply, a semicolon joins them and the second starts in lower case.
    const Case cases[] = {
        {1, true, 0, ""},
        {-1, true, 0, ""},
        {1, true, 1, "Passed over 1 picture saved by Nivelux"},
        {-1, true, 3, "Passed over 3 pictures saved by Nivelux"},
        {1, false, 0, "This is the last photo in the folder"},
        {-1, false, 0, "This is the first photo in the folder"},
        {1, false, 2,
         "Passed over 2 pictures saved by Nivelux; this is the last photo in the folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(step_text(c.steps, c.found, c.passed_over).toStdString(), c.expected)
            << c.steps << " " << c.found << " " << c.passed_over;
    }
}

TEST(SavedText, NamesTheFolderWhenItIsNotThePhotos) {
    TempFolder temp;
    const std::filesystem::path photos = temp / "photos";
    const std::filesystem::path elsewhere = temp / "t16";
    std::filesystem::create_directories(photos);
    std::filesystem::create_directories(elsewhere);
    // The link gives the photos folder a second path, so comparing the paths as plain text would
    // take it for another folder. The saved files themselves are never created, only their
    // folders.
    std::filesystem::create_directory_symlink(photos, temp / "link");
    struct Case {
        std::filesystem::path saved;
        bool reduced;
        // Counts the frames beyond the one saved, so the total in the text is one more: 2 left out
        // reads "frame 1 of 3 only".
        std::size_t frames_left_out;
        const char* expected;
    };
    // The clauses keep one order: folder, then reduced samples, then frames. Only the folder's
    // last name is shown, after an ellipsis, not its whole path.
    const Case cases[] = {
        {photos / "ap.png", false, 0, "Saved as ap.png"},
        {photos / "." / "ap.png", false, 0, "Saved as ap.png"},
        {temp / "link" / "ap.png", false, 0, "Saved as ap.png"},  // the same folder
        {elsewhere / "microaneurysmsc.png", false, 0, "Saved as microaneurysmsc.png in …/t16"},
        {elsewhere / "ap.tif", true, 0,
         "Saved as ap.tif in …/t16, its 64-bit float samples reduced to 32-bit float"},
        {photos / "ap.tif", true, 0,
         "Saved as ap.tif, its 64-bit float samples reduced to 32-bit float"},
        {photos / "pairp.png", false, 1, "Saved as pairp.png, frame 1 of 2 only"},
        {elsewhere / "pairp.tif", true, 2,
         "Saved as pairp.tif in …/t16, its 64-bit float samples reduced to 32-bit float, frame 1 "
         "of 3 only"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saved_text(c.saved, photos, c.reduced, c.frames_left_out).toStdString(),
                  c.expected)
            << c.saved;
    }
}

}  // namespace
}  // namespace nivelux
