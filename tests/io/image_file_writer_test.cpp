#include "io/image_file_writer.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace nivelux {
namespace {

namespace fs = std::filesystem;

cv::Mat noise_image(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::randu(image, 0, 255);
    return image;
}

std::vector<uchar> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class ImageFileWriter : public ::testing::Test {
protected:
    void write_text(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name) << text;
    }
    std::string read_text(const std::string& name) {
        std::ifstream in(folder_ / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempFolder temp_;
    const fs::path& folder_ = temp_.path();
    const cv::Mat image_ = noise_image(40, 60, CV_8UC3);
};

TEST_F(ImageFileWriter, WritesWhatOpenCvEncodesWithDefaultSettings) {
    for (const std::string name : {"a.png", "a.jpg", "a.jpeg", "a.bmp", "a.tif", "A.TIFF"}) {
        ASSERT_EQ(write_image_file(folder_ / name, image_), WriteResult::written) << name;
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(fs::path(name).extension().string(), image_, expected));
        EXPECT_EQ(file_bytes(folder_ / name), expected) << name;
    }
    EXPECT_EQ(names_in(folder_),
              (std::set<std::string>{"a.png", "a.jpg", "a.jpeg", "a.bmp", "a.tif", "A.TIFF"}));
}

TEST_F(ImageFileWriter, LosslessFormatsReadBackUnchanged) {
    const cv::Mat deep = noise_image(30, 20, CV_16UC3) * 200;
    const cv::Mat alpha = noise_image(30, 20, CV_8UC4);
    for (const cv::Mat& image : {image_, deep, alpha}) {
        ASSERT_EQ(write_image_file(folder_ / "b.png", image), WriteResult::written);
        const cv::Mat back = cv::imread((folder_ / "b.png").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), image.type());
        EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    }
}

TEST_F(ImageFileWriter, ReplacesAnExistingFileByDefault) {
    write_text("a.png", "old");
    ASSERT_EQ(write_image_file(folder_ / "a.png", image_), WriteResult::written);
    EXPECT_FALSE(cv::imread((folder_ / "a.png").string()).empty());
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

TEST_F(ImageFileWriter, RefusingToOverwriteLeavesTheFileAlone) {
    write_text("a.png", "old");
    EXPECT_EQ(write_image_file(folder_ / "a.png", image_, Overwrite::refuse),
              WriteResult::target_exists);
    EXPECT_EQ(read_text("a.png"), "old");
    EXPECT_EQ(write_image_file(folder_ / "b.png", image_, Overwrite::refuse), WriteResult::written);
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(ImageFileWriter, UnknownExtensionsWriteNothing) {
    for (const std::string name : {"a.txt", "a", "a.", "a.png.zz"}) {
        EXPECT_EQ(write_image_file(folder_ / name, image_), WriteResult::unknown_format) << name;
    }
    EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(ImageFileWriter, UnwritablePlacesFailAndLeaveNothingBehind) {
    write_text("plain_file", "x");
    fs::create_directory(folder_ / "taken.png");
    const std::vector<fs::path> targets = {
        folder_ / "missing" / "a.png",     // folder does not exist
        folder_ / "plain_file" / "a.png",  // "folder" is a file
        folder_ / "taken.png",             // a folder stands at the name
        fs::path("/proc/nivelux.png"),     // a file system that takes no new files
    };
    for (const fs::path& target : targets) {
        EXPECT_EQ(write_image_file(target, image_), WriteResult::failed) << target;
    }
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"plain_file", "taken.png"}));
    EXPECT_TRUE(fs::is_empty(folder_ / "taken.png"));
}

TEST_F(ImageFileWriter, ImagesTheEncoderRejectsFail) {
    write_text("a.png", "old");
    EXPECT_EQ(write_image_file(folder_ / "a.png", cv::Mat()), WriteResult::failed);
    EXPECT_EQ(write_image_file(folder_ / "a.png", noise_image(4, 4, CV_8UC(5))),
              WriteResult::failed);
    EXPECT_EQ(read_text("a.png"), "old");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

// A file-size limit makes the write stop half-way, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST_F(ImageFileWriter, AWriteCutShortKeepsTheOldFile) {
    write_text("a.png", "old");
    const cv::Mat large = noise_image(200, 200, CV_8UC3);  // far above 4 KiB as PNG
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(write_image_file(folder_ / "a.png", large), WriteResult::failed);
        EXPECT_EQ(write_image_file(folder_ / "b.png", large), WriteResult::failed);
    }
    EXPECT_EQ(read_text("a.png"), "old");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions();
}

TEST_F(ImageFileWriter, AReplacedFileKeepsItsPermissions) {
    // The process's default (0644 under the usual umask) would open these to other users.
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
        write_text("a.png", "old");
        fs::permissions(folder_ / "a.png", mode);
        ASSERT_EQ(write_image_file(folder_ / "a.png", image_), WriteResult::written);
        EXPECT_EQ(mode_of(folder_ / "a.png"), mode) << std::oct << static_cast<int>(mode);
        EXPECT_FALSE(cv::imread((folder_ / "a.png").string()).empty());
    }
}

TEST_F(ImageFileWriter, SavingOverASymbolicLinkWritesItsTarget) {
    fs::create_directory(folder_ / "photos");
    std::ofstream(folder_ / "photos" / "real.png") << "old";
    fs::permissions(folder_ / "photos" / "real.png", fs::perms(0600));
    fs::create_symlink("photos/real.png", folder_ / "link.png");
    fs::create_symlink("link.png", folder_ / "link_to_link.png");

    for (const std::string name : {"link.png", "link_to_link.png"}) {
        ASSERT_EQ(write_image_file(folder_ / name, image_), WriteResult::written) << name;
        EXPECT_TRUE(fs::is_symlink(folder_ / name)) << name;
        const cv::Mat back = cv::imread((folder_ / "photos" / "real.png").string());
        ASSERT_FALSE(back.empty()) << name;
        EXPECT_EQ(cv::norm(back, image_, cv::NORM_INF), 0.0) << name;
        EXPECT_EQ(mode_of(folder_ / "photos" / "real.png"), fs::perms(0600)) << name;
    }
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"photos", "link.png", "link_to_link.png"}));
    EXPECT_EQ(names_in(folder_ / "photos"), std::set<std::string>{"real.png"});
    // Refusing to overwrite still takes a link, even a dangling one, for a taken name.
    fs::create_symlink("nowhere.png", folder_ / "dangling.png");
    EXPECT_EQ(write_image_file(folder_ / "dangling.png", image_, Overwrite::refuse),
              WriteResult::target_exists);
}

TEST_F(ImageFileWriter, AFailedWriteLeavesTheOldFileAndItsMode) {
    write_text("a.png", "old");
    fs::permissions(folder_ / "a.png", fs::perms(0600));
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(write_image_file(folder_ / "a.png", noise_image(200, 200, CV_8UC3)),
                  WriteResult::failed);
    }
    EXPECT_EQ(write_image_file(folder_ / "a.png", noise_image(4, 4, CV_8UC(5))),
              WriteResult::failed);
    EXPECT_EQ(read_text("a.png"), "old");
    EXPECT_EQ(mode_of(folder_ / "a.png"), fs::perms(0600));
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

}  // namespace
}  // namespace nivelux
