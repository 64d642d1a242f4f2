/*
 * Pins which image formats keep a picture of a given depth and channel count exactly, and then
 * tests those answers against real files. The expected sets in measured() drive both the direct
 * comparison and the round trip, where a picture from full_range is written with write_image_file,
 * read back with cv::imread and compared sample by sample. Formats for which the linked OpenCV has
 * no encoder are filtered out or passed over, so the same table serves different builds.
 */
#include "io/raster/format_capacity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/image_file_writer.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

// Samples over the depth's whole range, and float ones with more digits than 32 bits keep, so
// that a format narrowing them shows.
cv::Mat full_range(int depth, int channels) {
    cv::Mat picture(48, 40, CV_MAKETYPE(depth, channels));
    // The seed follows from the arguments, so each depth and channel count gets its own repeatable
    // picture: CV_16U is 2, so three channels give seed 23.
    cv::RNG rng(depth * 10 + channels);
    switch (depth) {
        case CV_8U:
            rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
            // The upper bound of a uniform integer fill is exclusive, so 256 is what lets 255
            // occur, as 65536 does for 65535 below.
            break;
        case CV_16U:
            rng.fill(picture, cv::RNG::UNIFORM, 0, 65536);
            break;
        default:
            rng.fill(picture, cv::RNG::UNIFORM, 0.0, 1.0);
            // A float near 1 resolves steps of about 6e-8, so this addition survives at 64 bits
            // but mostly rounds away at 32.
            picture += 1e-12;
    }
    return picture;
}

std::set<std::string> writable(std::set<std::string> extensions) {
    // The set was taken by value, so erasing here leaves the shared table untouched.
    std::erase_if(extensions, [](const std::string& extension) {
        return !cv::haveImageWriter("image" + extension);
    });
    return extensions;
}

struct Case {
    int depth;
    int channels;
    std::set<std::string> held;
};

// Found by writing each picture in each format OpenCV 4.6 lists and reading it back.
const std::vector<Case>& measured() {
    static const std::vector<Case> cases = {
        {CV_8U, 1, {".png", ".tif", ".tiff", ".bmp", ".dib", ".pgm", ".pnm"}},
        {CV_8U,
         3,
         {".png", ".tif", ".tiff", ".bmp", ".dib", ".ppm", ".pnm", ".webp", ".sr", ".ras"}},
        {CV_8U, 4, {".png", ".tif", ".tiff"}},
        {CV_16U, 1, {".png", ".tif", ".tiff", ".pgm", ".pnm"}},
        {CV_16U, 3, {".png", ".tif", ".tiff", ".ppm", ".pnm"}},
        {CV_16U, 4, {".png", ".tif", ".tiff"}},
        {CV_32F, 1, {".tif", ".tiff", ".pfm", ".exr"}},
        {CV_32F, 3, {".tif", ".tiff", ".pfm", ".exr"}},
        {CV_32F, 4, {".tif", ".tiff", ".exr"}},
        {CV_64F, 1, {".tif", ".tiff"}},
        {CV_64F, 3, {}},
        {CV_64F, 4, {}},
    };
    return cases;
}

TEST(FormatCapacity, NamesTheFormatsThatHoldEachDepthAndChannelCount) {
    for (const Case& c : measured()) {
        EXPECT_EQ(formats_holding(c.depth, c.channels), writable(c.held))
            << c.depth << " x " << c.channels;
        // This loop walks c.held unfiltered: holds and stores must say yes even for a format this
        // build cannot write.
        for (const std::string& extension : c.held) {
            EXPECT_TRUE(holds(extension, c.depth, c.channels)) << extension;
            EXPECT_TRUE(stores(extension, c.depth, c.channels)) << extension;
        }
    }
}

TEST(FormatCapacity, EveryFormatNamedHoldsThePictureExactly) {
    TempFolder folder;
    for (const Case& c : measured()) {
        const cv::Mat picture = full_range(c.depth, c.channels);
        for (const std::string& extension : formats_holding(c.depth, c.channels)) {
            const auto path = folder / ("picture" + extension);
            ASSERT_EQ(write_image_file(path, picture), WriteResult::written) << extension;
            const cv::Mat back = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
            // cv::norm needs both pictures to have one type, so a mismatch has to end the test
            // before the next line.
            ASSERT_EQ(back.type(), picture.type()) << extension << " " << c.depth;
            EXPECT_EQ(cv::norm(back, picture, cv::NORM_INF), 0.0) << extension << " " << c.depth;
        }
    }
}

TEST(FormatCapacity, LossyFormatsKeepTheDepthAndChannelsButNotEverySample) {
    TempFolder folder;
    struct Lossy {
        const char* extension;
        int depth;
        int channels;
    };
    for (const Lossy& c : {Lossy{".jpg", CV_8U, 3}, Lossy{".JPEG", CV_8U, 1},
                           Lossy{".jp2", CV_16U, 3}, Lossy{".hdr", CV_32F, 3}}) {
        // Both questions come before the encoder check, so they are tested in every build.
        EXPECT_TRUE(stores(c.extension, c.depth, c.channels)) << c.extension;
        EXPECT_FALSE(holds(c.extension, c.depth, c.channels)) << c.extension;
        if (!cv::haveImageWriter(std::string("image") + c.extension)) {
            continue;
        }
        const cv::Mat picture = full_range(c.depth, c.channels);
        const auto path = folder / (std::string("picture") + c.extension);
        ASSERT_EQ(write_image_file(path, picture), WriteResult::written) << c.extension;
        const cv::Mat back = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), picture.type()) << c.extension;
        EXPECT_GT(cv::norm(back, picture, cv::NORM_INF), 0.0) << c.extension;
    }
}

TEST(FormatCapacity, FormatsItDoesNotKnowStoreNothing) {
    for (const char* extension : {".txt", "", ".", "png", ".pxm"}) {
        EXPECT_FALSE(stores(extension, CV_8U, 3)) << extension;
        EXPECT_FALSE(holds(extension, CV_8U, 3)) << extension;
    }
    // Letter case is ignored but the leading dot is required: ".PNG" is known, "png" above is not.
    EXPECT_TRUE(holds(".PNG", CV_16U, 4));
}

}  // namespace
}  // namespace nivelux
