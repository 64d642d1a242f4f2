/*
 * Writes small generated pictures into a temporary folder, reads them back through read_image and
 * decode_image, and compares the result with what was written. The first tests check how channels
 * are widened or kept, then the grey flag, the empty result for unreadable paths with the cause
 * open_failure_cause gives, and the incomplete flag of cut JPEGs. Pixels are compared only where
 * the file format is lossless. Each test has a folder of its own, and several write to the same
 * path again on each pass of a loop.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/open_failure.h"
#include "io/read_image.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

// Uniform noise from 0 up to but not including 200, at 8, 16 or 32 bits alike, rather than a
// gradient. Each call draws on from OpenCV's random state, so two calls give different pictures;
// the alpha test needs that to tell the planes apart.
cv::Mat ramp(int type) {
    cv::Mat image(6, 8, type);
    cv::randu(image, 0, 200);
    return image;
}

// OpenCV writes no two-channel files, but reads a PAM of grey with alpha as two channels.
void write_grey_alpha_pam(const std::filesystem::path& path, const cv::Mat& grey_alpha) {
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << grey_alpha.cols << "\nHEIGHT " << grey_alpha.rows
        << "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    // One write covers the whole picture, which holds only for 8-bit samples stored without gaps
    // between rows, as cv::merge makes them: 8 x 6 pixels of two samples are 96 bytes.
    out.write(reinterpret_cast<const char*>(grey_alpha.data),
              static_cast<std::streamsize>(grey_alpha.total() * 2));
}

TEST(ReadImage, WidensGreyToThreeEqualChannelsAtItsOwnDepth) {
    TempFolder folder;
    for (int type : {CV_8UC1, CV_16UC1}) {
        const cv::Mat grey = ramp(type);
        const auto path = folder / "grey.png";
        ASSERT_TRUE(cv::imwrite(path.string(), grey));

        const cv::Mat image = read_image(path);
        // Checked before the split, so that the loop below compares exactly three planes.
        ASSERT_EQ(image.channels(), 3);
        EXPECT_EQ(image.depth(), grey.depth());
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        for (const cv::Mat& plane : planes) {
            // NORM_INF is the largest absolute difference, so 0 means that every pixel is equal.
            EXPECT_EQ(cv::norm(plane, grey, cv::NORM_INF), 0.0);
        }
    }
}

TEST(ReadImage, KeepsColourAndAlphaAsTheyAre) {
    TempFolder folder;
    for (int type : {CV_8UC3, CV_8UC4, CV_16UC4}) {
        const cv::Mat colour = ramp(type);
        const auto path = folder / "colour.png";
        ASSERT_TRUE(cv::imwrite(path.string(), colour));
        const cv::Mat image = read_image(path);
        // Stops here on a wrong type, because cv::norm throws when the two pictures differ in
        // type.
        ASSERT_EQ(image.type(), type);
        EXPECT_EQ(cv::norm(image, colour, cv::NORM_INF), 0.0);
    }
}

TEST(ReadImage, WidensGreyWithAlphaKeepingTheAlphaFourth) {
    TempFolder folder;
    cv::Mat grey = ramp(CV_8UC1);
    cv::Mat alpha = ramp(CV_8UC1);
    cv::Mat grey_alpha;
    cv::merge(std::vector<cv::Mat>{grey, alpha}, grey_alpha);
    const auto path = folder / "grey_alpha.pam";
    write_grey_alpha_pam(path, grey_alpha);
    // Makes sure that OpenCV really yields two channels for this file; otherwise the checks below
    // would not exercise the widening from two channels to four.
    ASSERT_EQ(cv::imread(path.string(), cv::IMREAD_UNCHANGED).channels(), 2);

    const cv::Mat image = read_image(path);
    ASSERT_EQ(image.type(), CV_8UC4);
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(cv::norm(planes[c], grey, cv::NORM_INF), 0.0);
    }
    // Grey and alpha are separate draws of noise, so an alpha plane mixed up with a grey one would
    // show.
    EXPECT_EQ(cv::norm(planes[3], alpha, cv::NORM_INF), 0.0);
}

// The formats a grey fundus photo comes in, and colour ones that must not pass for grey however
// grey their pixels look.
TEST(ReadImage, TellsWhetherTheFileHeldOneChannel) {
    TempFolder folder;
    cv::Mat equal_channels;
    // The vector holds three headers on one and the same noise buffer, which makes the merged
    // channels identical: a colour file whose pixels all look grey.
    cv::merge(std::vector<cv::Mat>(3, ramp(CV_8UC1)), equal_channels);
    struct Case {
        const char* name;
        cv::Mat picture;
        bool grey;
    };
    // JPEG loses detail and PBM keeps one bit a pixel, so this table is checked for the flag and
    // the channel count, not for pixel values.
    const Case cases[] = {
        {"a.pgm", ramp(CV_8UC1), true},   {"b.pgm", ramp(CV_16UC1), true},
        {"c.pbm", ramp(CV_8UC1), true},   {"d.png", ramp(CV_16UC1), true},
        {"e.tif", ramp(CV_32FC1), true},  {"f.bmp", ramp(CV_8UC1), true},
        {"g.jpg", ramp(CV_8UC1), true},   {"h.png", ramp(CV_8UC3), false},
        {"i.png", equal_channels, false}, {"j.tif", ramp(CV_16UC4), false},
        {"k.ppm", equal_channels, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cv::imwrite((folder / c.name).string(), c.picture)) << c.name;
        const DecodedImage decoded = decode_image(folder / c.name);
        EXPECT_EQ(decoded.grey, c.grey) << c.name;
        // At least three rather than exactly three, since a four-channel picture such as j.tif may
        // keep its fourth.
        EXPECT_GE(decoded.image.channels(), 3) << c.name;
    }
    cv::Mat grey_alpha;
    cv::merge(std::vector<cv::Mat>{ramp(CV_8UC1), ramp(CV_8UC1)}, grey_alpha);
    write_grey_alpha_pam(folder / "grey_alpha.pam", grey_alpha);
    // An alpha channel beside the grey one does not make the file a colour one.
    EXPECT_TRUE(decode_image(folder / "grey_alpha.pam").grey);
}

TEST(ReadImage, GivesNothingForAFileThatIsNoImage) {
    TempFolder folder;
    const auto text = folder / "notes.png";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(text) << "not an image";
    EXPECT_TRUE(read_image(text).empty());
    EXPECT_TRUE(read_image(folder / "missing.png").empty());
    EXPECT_TRUE(decode_image(text).image.empty());
    EXPECT_FALSE(decode_image(text).grey);
}

// Paths that name no file to read, each told by its cause, and never opened: a FIFO would hold
// the reader until a writer came, a device would never end.
TEST(ReadImage, TellsWhyAPathNamesNoFileToRead) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    // The relative target is looked up in the link's own folder, so the link leads to itself.
    std::filesystem::create_symlink("loop.png", folder / "loop.png");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (folder / "socket.png").string();
    // Strictly less, because copy() below writes no terminator: the path needs one zero byte of
    // the cleared address left after it.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::filesystem::path path;
        std::string cause;
    };
    // The long name has 304 characters with its suffix, above the 255 bytes that common Linux file
    // systems allow for one name.
    const std::vector<Case> cases = {
        {folder / "fifo.png", "a FIFO, not a file"},
        {"/dev/zero", "a device, not a file"},
        {folder / "socket.png", "a socket, not a file"},
        {folder / "loop.png", "a loop of symbolic links"},
        {folder / (std::string(300, 'n') + ".png"), "a name longer than the system allows"},
        {folder.path(), "a folder"},
        {folder / "missing.png", "no such file"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(decode_image(c.path).image.empty()) << c.path;
        EXPECT_EQ(open_failure_cause(c.path), c.cause) << c.path;
    }
    ::close(sock);
}

}  // namespace
}  // namespace nivelux

namespace nivelux {
namespace {

// Noise compresses badly, so image data makes up nearly all of the file and a cut at half its size
// falls inside that data, not in the headers.
std::string jpeg_bytes(bool progressive) {
    cv::Mat picture(240, 320, CV_8UC3);
    cv::randu(picture, 0, 255);
    std::vector<uchar> bytes;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_TRUE(
        cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0}));
    return {bytes.begin(), bytes.end()};
}

// An APP1 segment holding a small JPEG of its own, as a camera's EXIF thumbnail is: its End Of
// Image marker comes long before the photo's.
std::string with_thumbnail(const std::string& jpeg) {
    std::vector<uchar> thumbnail;
    EXPECT_TRUE(cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 99, 199)), thumbnail));
    // The segment's length counts its own two bytes, the six of the Exif header and the thumbnail,
    // but not the marker before it. A thumbnail of 700 bytes gives 708, stored high byte first as
    // 02 C4.
    const std::size_t length = thumbnail.size() + 2 + 6;
    std::string segment = {'\xFF', '\xE1', static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)};
    // The explicit 6 keeps the two zero bytes, at which a plain C string would end.
    segment += std::string("Exif\0\0", 6) + std::string(thumbnail.begin(), thumbnail.end());
    // The first two bytes are the Start Of Image marker, which must stay in front of every
    // segment.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// A JPEG cut in its image data decodes with grey rows and is said to be incomplete; one that
// ends where it should is not, whatever follows its end or hides in its metadata.
TEST(ReadImage, TellsAJpegCutShortInItsImageData) {
    TempFolder folder;
    const std::string baseline = jpeg_bytes(false);
    const std::string progressive = jpeg_bytes(true);
    struct Case {
        const char* name;
        std::string bytes;
        bool incomplete;
    };
    // Cutting the last two bytes removes only the End Of Image marker: all image data is still
    // there, yet the file counts as incomplete.
    const Case cases[] = {
        {"whole", baseline, false},
        {"whole, with bytes after its end", baseline + std::string(100, '\0'), false},
        {"whole, with a thumbnail", with_thumbnail(baseline), false},
        {"cut in half", baseline.substr(0, baseline.size() / 2), true},
        {"cut before its last two bytes", baseline.substr(0, baseline.size() - 2), true},
        {"with a thumbnail, cut in half",
         with_thumbnail(baseline).substr(0, with_thumbnail(baseline).size() / 2), true},
        {"progressive, whole", progressive, false},
        {"progressive, cut in half", progressive.substr(0, progressive.size() / 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "photo.jpg";
        // Truncating matters because every case reuses this path: a shorter file must not keep the
        // tail of a longer one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const DecodedImage decoded = decode_image(path);
        // A cut file must still give a picture, and at its full size, as the next check demands.
        ASSERT_FALSE(decoded.image.empty());
        EXPECT_EQ(decoded.image.size(), cv::Size(320, 240));
        EXPECT_EQ(decoded.incomplete, c.incomplete);
    }
}

TEST(ReadImage, APngOrTiffIsNeverSaidToBeCutShort) {
    TempFolder folder;
    for (const char* name : {"photo.png", "photo.tif"}) {
        const auto path = folder / name;
        ASSERT_TRUE(cv::imwrite(path.string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
        EXPECT_FALSE(decode_image(path).incomplete) << name;
    }
}

}  // namespace
}  // namespace nivelux
