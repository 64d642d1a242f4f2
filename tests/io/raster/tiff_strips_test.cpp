#include "io/raster/tiff_strips.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/temp_folder.h"

namespace nivelux {
namespace {

using fs_path = std::filesystem::path;

cv::Mat random_picture(int rows, int cols, int type, int seed) {
    cv::Mat picture(rows, cols, type);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return picture;
}

// The strips compressed apart make the very file OpenCV's own encoder writes, byte for byte, at
// every depth and channel count taken, with strips of one row or several and a last strip
// shorter than the others, on one thread or several; and it reads back as the picture.
TEST(TiffStrips, WritesTheFileOpenCvsEncoderWrites) {
    struct Case {
        int rows;
        int cols;
        int type;
    };
    for (const Case& c : {Case{1, 1, CV_8UC1}, Case{37, 700, CV_8UC1}, Case{64, 48, CV_8UC3},
                          Case{101, 700, CV_8UC4}, Case{5, 3, CV_16UC1}, Case{300, 1400, CV_16UC3},
                          Case{33, 2100, CV_16UC4}, Case{2000, 1, CV_8UC3},
                          // Large enough to be cut among threads.
                          Case{1500, 2000, CV_16UC3}}) {
        const std::string what = cv::format("%d x %d, type %d", c.rows, c.cols, c.type);
        const cv::Mat picture = random_picture(c.rows, c.cols, c.type, c.rows + c.cols);
        const std::optional<std::vector<uchar>> bytes = encode_tiff_strips(picture);
        ASSERT_TRUE(bytes) << what;
        std::vector<uchar> by_opencv;
        ASSERT_TRUE(cv::imencode(".tif", picture, by_opencv)) << what;
        EXPECT_EQ(*bytes, by_opencv) << what;
        const cv::Mat read = cv::imdecode(*bytes, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(read.type(), picture.type()) << what;
        EXPECT_EQ(cv::norm(read, picture, cv::NORM_INF), 0) << what;
    }
}

TEST(TiffStrips, LeavesOtherPicturesToOpenCv) {
    for (const int type : {CV_32FC3, CV_64FC1, CV_8UC2, CV_16SC3, CV_8SC1}) {
        EXPECT_FALSE(encode_tiff_strips(cv::Mat(8, 8, type, cv::Scalar::all(1)))) << type;
    }
    EXPECT_FALSE(encode_tiff_strips(cv::Mat()));
}

// 16-bit files read as cv::imread reads them, whatever their compression, strips and channels.
TEST(TiffStrips, ReadsSixteenBitFilesAsOpenCvReadsThem) {
    struct Case {
        int rows;
        int cols;
        int type;
        int compression;  // libtiff's: 1 none, 5 LZW, 8 deflate, 32773 PackBits
    };
    TempFolder temp;
    for (const Case& c :
         {Case{1, 1, CV_16UC1, 5}, Case{300, 1400, CV_16UC3, 5}, Case{33, 2100, CV_16UC4, 5},
          Case{77, 90, CV_16UC3, 1}, Case{64, 500, CV_16UC1, 8}, Case{41, 33, CV_16UC3, 32773},
          Case{1500, 2000, CV_16UC4, 5}}) {
        const std::string what =
            cv::format("%d x %d, type %d, compression %d", c.rows, c.cols, c.type, c.compression);
        const fs_path file = temp / "picture.tif";
        ASSERT_TRUE(cv::imwrite(file.string(), random_picture(c.rows, c.cols, c.type, c.rows),
                                {cv::IMWRITE_TIFF_COMPRESSION, c.compression}))
            << what;
        const std::optional<cv::Mat> read = decode_tiff_strips(file);
        ASSERT_TRUE(read) << what;
        const cv::Mat by_opencv = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(read->type(), by_opencv.type()) << what;
        ASSERT_EQ(read->size(), by_opencv.size()) << what;
        EXPECT_EQ(cv::norm(*read, by_opencv, cv::NORM_INF), 0) << what;
    }
}

// Other files, and files libtiff cannot read whole, are left to OpenCV.
TEST(TiffStrips, LeavesOtherFilesToOpenCv) {
    TempFolder temp;
    const auto written = [&](const std::string& name, const cv::Mat& picture) {
        const fs_path file = temp / name;
        EXPECT_TRUE(cv::imwrite(file.string(), picture));
        return file;
    };
    EXPECT_FALSE(decode_tiff_strips(written("eight.tif", random_picture(20, 30, CV_8UC3, 1))));
    EXPECT_FALSE(decode_tiff_strips(written("float.tif", random_picture(20, 30, CV_32FC3, 2))));
    const fs_path png = written("picture.png", random_picture(20, 30, CV_16UC3, 3));
    EXPECT_FALSE(decode_tiff_strips(png));
    EXPECT_FALSE(decode_tiff_strips(temp / "absent.tif"));
    std::ofstream(temp / "empty.tif");
    EXPECT_FALSE(decode_tiff_strips(temp / "empty.tif"));

    // Cut short: its last strips (and its directory, which OpenCV writes last) are missing.
    const fs_path whole = written("whole.tif", random_picture(200, 300, CV_16UC3, 4));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(temp / "cut.tif", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(decode_tiff_strips(temp / "cut.tif"));
}

}  // namespace
}  // namespace nivelux
