/*
 * Checks the probe that finds which formats OpenCV can encode, and the lookup of a file name's
 * extension in such a set. The probe's answer is compared with real encodes, and its side effects
 * on files and environment are examined. The first two tests change OPENCV_TEMP_PATH, which the
 * whole process shares, and unset it at their end.
 */
#include "io/raster/encodable_formats.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/opencv_leftovers.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

TEST(EncodableFormats, OffersWhatTheWindowOffersAndAgreesWithARealEncode) {
    const std::set<std::string> formats = probe_encodable_formats();
    for (const char* offered : {".jpg", ".png", ".bmp", ".tif"}) {
        EXPECT_EQ(formats.count(offered), 1u) << offered;
    }

    // Whatever this build does with JPEG 2000 and OpenEXR, the probe's verdict is what an encode
    // of a photo-sized picture finds, done here with OpenCV's temporary files kept out of the
    // shared folder.
    TempFolder folder;
    ::setenv("OPENCV_TEMP_PATH", (folder.path().string() + "/").c_str(), 1);
    // OpenEXR takes floating-point samples, so each format comes with its own pixel type.
    for (const auto& [extension, type] :
         {std::pair{".jp2", CV_8UC3}, std::pair{".exr", CV_32FC3}}) {
        cv::Mat photo(300, 400, type);
        cv::randu(photo, 0, 1);
        std::vector<uchar> bytes;
        bool encoded = false;
        // A missing codec may throw or return false. Both leave encoded false.
        try {
            encoded = cv::imencode(extension, photo, bytes);
        } catch (const cv::Exception&) {
        }
        EXPECT_EQ(formats.count(extension) == 1, encoded) << extension;
    }
    ::unsetenv("OPENCV_TEMP_PATH");
}

TEST(EncodableFormats, TheProbeLeavesNoFileAndPutsTheEnvironmentBack) {
    // Taken first, so temporaries already there aren't blamed on the probe.
    const std::set<std::string> before = opencv_temporaries_in_tmp();
    ::unsetenv("OPENCV_TEMP_PATH");
    probe_encodable_formats();
    // A variable that was unset must be unset again, not left empty.
    EXPECT_EQ(::getenv("OPENCV_TEMP_PATH"), nullptr);

    ::setenv("OPENCV_TEMP_PATH", "/somewhere/else/", 1);
    probe_encodable_formats();
    ASSERT_NE(::getenv("OPENCV_TEMP_PATH"), nullptr);
    EXPECT_STREQ(::getenv("OPENCV_TEMP_PATH"), "/somewhere/else/");
    ::unsetenv("OPENCV_TEMP_PATH");

    EXPECT_EQ(opencv_temporaries_left_since(before), std::set<std::string>{});
}

TEST(EncodableFormats, TheExtensionIsComparedWithoutRegardToCase) {
    const std::set<std::string> formats = {".png", ".tif"};
    // Only the last extension of the file name counts, so "a.png.txt" and the dot in
    // "folder.png/name" don't match.
    const struct {
        const char* name;
        bool encodable;
    } cases[] = {
        {"a.png", true},      {"A.PNG", true},        {"x/y/photo.Tif", true},
        {"a.jp2", false},     {"noextension", false}, {"folder.png/name", false},
        {"a.png.txt", false}, {"a.tar.tif", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_encodable_extension(c.name, formats), c.encodable) << c.name;
    }
}

}  // namespace
}  // namespace nivelux
