#include "io/declared_size.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/cut_image_files.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

class DeclaredSize : public ::testing::TestWithParam<const char*> {};

// Every format the window offers, and WebP: the size comes from the header although the pixels
// are missing, so that (but for a JPEG, which decodes from half its scan) no decode could have
// told it.
TEST_P(DeclaredSize, IsReadFromTheHeaderAlone) {
    const std::string extension = GetParam();
    TempFolder folder;
    cv::Mat picture(300, 400, CV_8UC3);
    cv::randu(picture, 0, 256);
    const auto path = folder / ("cut" + extension);
    write_bytes(path, cut_image_file(extension, picture));
    if (extension != ".jpg") {
        ASSERT_TRUE(cv::imread(path.string(), cv::IMREAD_UNCHANGED).empty());
    }

    const std::optional<cv::Size> size = declared_image_size(path);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, cv::Size(400, 300));
}

INSTANTIATE_TEST_SUITE_P(Formats, DeclaredSize,
                         ::testing::Values(".png", ".jpg", ".bmp", ".tif", ".webp"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST(DeclaredSizeOfAHugeTiff, IsTheHeadersWithoutAllocatingThePicture) {
    TempFolder folder;
    const auto path = folder / "huge.tif";
    write_bytes(path, tiff_header_only(30000, 30000));
    EXPECT_EQ(declared_image_size(path), cv::Size(30000, 30000));
}

TEST(DeclaredSizeOfNoImage, IsNothing) {
    TempFolder folder;
    const auto path = folder / "notes.png";
    write_bytes(path, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    EXPECT_FALSE(declared_image_size(path).has_value());
}

// Stand-ins for the memory estimates, each telling apart the arguments it was given.
std::size_t rows_first(int rows, int cols, int, int) {
    return static_cast<std::size_t>(rows) * 1000 + static_cast<std::size_t>(cols);
}
std::size_t cols_first(int rows, int cols, int, int) {
    return static_cast<std::size_t>(cols) * 1000 + static_cast<std::size_t>(rows);
}
std::size_t picture_bytes(int rows, int cols, int channels, int bytes_per_sample) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) *
           static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytes_per_sample);
}

// A 30000 x 20000 TIFF with no pixels: 20000 rows of 30000 columns as declared, 30000 rows of
// 20000 turned a quarter. Whichever way the estimate leans, the lesser of the two is asked for,
// at three 8-bit channels.
TEST(LeastDeclaredPeakBytes, IsTheLeastOverBothQuarterTurnsAtThreeBytesAPixel) {
    struct Case {
        const char* name;
        PeakBytes peak;
        std::size_t least;
    };
    TempFolder folder;
    const auto path = folder / "huge.tif";
    write_bytes(path, tiff_header_only(30000, 20000));
    for (const Case& c :
         {Case{"rows first", rows_first, 20'030'000}, Case{"columns first", cols_first, 20'030'000},
          Case{"picture bytes", picture_bytes, 1'800'000'000}}) {
        EXPECT_EQ(least_declared_peak_bytes(path, c.peak), c.least) << c.name;
    }
}

TEST(LeastDeclaredPeakBytes, IsNothingWithoutAHeader) {
    TempFolder folder;
    const auto path = folder / "notes.tif";
    write_bytes(path, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    EXPECT_EQ(least_declared_peak_bytes(path, picture_bytes), std::nullopt);
}

}  // namespace
}  // namespace nivelux
