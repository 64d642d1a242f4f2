/*
 * Checks what write_image_file and write_picture_file leave on disk: the bytes, the pixel type,
 * the permissions and the names in the folder, after writes that succeed, are refused or break off
 * part-way. Each test works in a temporary folder of its own, and many end by listing it, so that
 * a stray temporary file fails the test. Pictures are compared with what OpenCV itself encodes,
 * reads or converts. Failures are real ones, brought about by a file-size limit, a missing folder,
 * a name too long or a callback that says no. The later tests settle which channels and sample
 * depths each format gets, and when a picture is refused.
 */
#include "io/image_file_writer.h"

#include "io/read_image.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <optional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// The upper bound is exclusive, so integer samples run from 0 to 254 whatever the depth; callers
// that want the range of 16 bits multiply the result. Noise hardly compresses, which keeps encoded
// files large enough for the size-limit tests.
cv::Mat noise_image(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::randu(image, 0, 255);
    return image;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uchar> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists one level, hidden names included, so a leftover temporary file shows up whatever it is
// called. What lies in subfolders has to be checked separately.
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
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the method returns.
        std::ofstream(folder_ / name) << text;
    }
    std::string read_text(const std::string& name) {
        std::ifstream in(folder_ / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempFolder temp_;
    // Initialised from temp_, so it has to stay declared after it.
    const fs::path& folder_ = temp_.path();
    const cv::Mat image_ = noise_image(40, 60, CV_8UC3);
};

TEST_F(ImageFileWriter, WritesWhatOpenCvEncodesWithDefaultSettings) {
    for (const std::string name : {"a.png", "a.jpg", "a.jpeg", "a.bmp", "a.tif", "A.TIFF"}) {
        ASSERT_EQ(write_image_file(folder_ / name, image_), WriteResult::written) << name;
        std::vector<uchar> expected;
        // The expected bytes come from the same extension, upper case included, so any encoder
        // setting of the writer's own that changes the output would show as a difference.
        ASSERT_TRUE(cv::imencode(fs::path(name).extension().string(), image_, expected));
        EXPECT_EQ(file_bytes(folder_ / name), expected) << name;
    }
    EXPECT_EQ(names_in(folder_),
              (std::set<std::string>{"a.png", "a.jpg", "a.jpeg", "a.bmp", "a.tif", "A.TIFF"}));
}

TEST_F(ImageFileWriter, LosslessFormatsReadBackUnchanged) {
    // Samples reach 254 * 200 = 50800, which fits 16 bits but not 8, so a narrowing on the way to
    // the file would be noticed.
    const cv::Mat deep = noise_image(30, 20, CV_16UC3) * 200;
    const cv::Mat alpha = noise_image(30, 20, CV_8UC4);
    for (const cv::Mat& image : {image_, deep, alpha}) {
        ASSERT_EQ(write_image_file(folder_ / "b.png", image), WriteResult::written);
        const cv::Mat back = cv::imread((folder_ / "b.png").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), image.type());
        // NORM_INF is the largest difference of any one sample; 0 means that they are all equal.
        EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    }
}

TEST_F(ImageFileWriter, ReplacesAnExistingFileByDefault) {
    write_text("a.png", "old");
    ASSERT_EQ(write_image_file(folder_ / "a.png", image_), WriteResult::written);
    // The old content is plain text that imread cannot decode, so a picture here proves that the
    // file was replaced.
    EXPECT_FALSE(cv::imread((folder_ / "a.png").string()).empty());
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

TEST_F(ImageFileWriter, RefusingToOverwriteLeavesTheFileAlone) {
    write_text("a.png", "old");
    EXPECT_EQ(write_image_file(folder_ / "a.png", image_, Overwrite::refuse),
              WriteResult::target_exists);
    EXPECT_EQ(read_text("a.png"), "old");
    // Refusal depends on the name being taken: a free one is written as usual.
    EXPECT_EQ(write_image_file(folder_ / "b.png", image_, Overwrite::refuse), WriteResult::written);
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(ImageFileWriter, UnknownExtensionsWriteNothing) {
    // The last extension decides: "a.png.zz" is unknown in spite of the .png within it, and a lone
    // dot is no format either.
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
    // The listing above does not look inside the folder, where a temporary file or the picture
    // itself could have landed.
    EXPECT_TRUE(fs::is_empty(folder_ / "taken.png"));
}

// A failed write says why, in errno's terms, so that the user reads "No space left on device"
// or "File name too long" rather than a bare failure.
TEST_F(ImageFileWriter, AFailedWriteTellsItsCause) {
    struct Case {
        fs::path target;
        int error;
    };
    // The second name has 304 characters, more than the 255 bytes that the usual Linux file
    // systems allow for one.
    const std::vector<Case> cases = {
        {folder_ / "missing" / "a.png", ENOENT},
        {folder_ / (std::string(300, 'n') + ".png"), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        const WriteReport report = write_picture_file(c.target, {image_, false, {}, {}});
        EXPECT_EQ(report.result, WriteResult::failed) << c.target;
        EXPECT_EQ(report.error, c.error) << c.target;
    }
}

// Told no before the rename, the write leaves nothing: neither the name nor a temporary file.
TEST_F(ImageFileWriter, ARenameWithheldLeavesNothing) {
    const WriteReport report =
        write_picture_file(folder_ / "a.png", {image_, false, {}, {}}, Overwrite::refuse,
                           [](const std::vector<uchar>&) { return false; });
    // The result is the same as for a write that broke down; rename_withheld is what tells a
    // caller that its own callback stopped it.
    EXPECT_EQ(report.result, WriteResult::failed);
    EXPECT_TRUE(report.rename_withheld);
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ImageFileWriter, ImagesTheEncoderRejectsFail) {
    write_text("a.png", "old");
    // Neither an empty picture nor one of five channels can be encoded. The old file must survive
    // both, so nothing may touch it before the encoding has succeeded.
    EXPECT_EQ(write_image_file(folder_ / "a.png", cv::Mat()), WriteResult::failed);
    EXPECT_EQ(write_image_file(folder_ / "a.png", noise_image(4, 4, CV_8UC(5))),
              WriteResult::failed);
    EXPECT_EQ(read_text("a.png"), "old");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

// A file-size limit makes the write stop half-way, as a full disk does.
class FileSizeLimit {
public:
    // Passing the limit raises SIGXFSZ, whose default action ends the process; with the signal
    // ignored, the write returns EFBIG instead. Just the soft limit is lowered, so the destructor
    // can raise it again without privileges. Both settings belong to the whole process, so keep
    // the object's scope tight around the write under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so that the signal is still ignored for as long as the low limit
    // holds.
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
    // The raw samples take 200 * 200 * 3 = 120000 bytes, and noise leaves PNG little to save.
    const cv::Mat large = noise_image(200, 200, CV_8UC3);  // far above 4 KiB as PNG
    {
        // One name holds an old file and the other is free: the first must keep its text, the
        // second must not appear at all.
        FileSizeLimit limit(4096);
        EXPECT_EQ(write_image_file(folder_ / "a.png", large), WriteResult::failed);
        EXPECT_EQ(write_image_file(folder_ / "b.png", large), WriteResult::failed);
    }
    EXPECT_EQ(read_text("a.png"), "old");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.png"});
}

// The note made before the rename sees the very bytes the file then holds, whether it is made
// after a small file's write or, for a file of megabytes, while it is written; a note that says
// no, or a write that a full disk cuts short while the note is made, leaves nothing.
TEST_F(ImageFileWriter, TheNoteBeforeTheRenameSeesTheBytesTheFileGets) {
    struct Case {
        const char* name;
        cv::Mat picture;
        bool note_says_yes;
        bool disk_fills;
    };
    const cv::Mat large = noise_image(2000, 2000, CV_8UC3);  // 12 MB as BMP
    const std::vector<Case> cases = {
        {"small.bmp", image_, true, false},     {"large.bmp", large, true, false},
        {"small-no.bmp", image_, false, false}, {"large-no.bmp", large, false, false},
        {"large-full.bmp", large, true, true},
    };
    for (const Case& c : cases) {
        std::vector<uchar> noted;
        int notes = 0;
        // Keeps a copy of the bytes for comparison after the write has returned, and counts the
        // calls, since the note must be made exactly once in every case, even when the write
        // itself fails.
        const auto note = [&](const std::vector<uchar>& bytes) {
            noted = bytes;
            ++notes;
            return c.note_says_yes;
        };
        WriteReport report;
        {
            // Left empty unless the case fills the disk; the block ends the limit before the
            // results are read.
            std::optional<FileSizeLimit> limit;
            if (c.disk_fills) {
                // 1 MiB, or 1048576 bytes, is well below the 12000000 bytes of samples in the
                // large picture, so the write breaks off part-way.
                limit.emplace(1 << 20);
            }
            report = write_picture_file(folder_ / c.name, {c.picture, false, {}, {}},
                                        Overwrite::refuse, note);
        }
        EXPECT_EQ(notes, 1) << c.name;
        if (c.note_says_yes && !c.disk_fills) {
            ASSERT_EQ(report.result, WriteResult::written) << c.name;
            std::ifstream in(folder_ / c.name, std::ios::binary);
            // The extra parentheses keep this from being parsed as the declaration of a function.
            const std::vector<uchar> on_disk((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            EXPECT_EQ(on_disk.size(), noted.size()) << c.name;
            EXPECT_TRUE(on_disk == noted) << c.name;
            // Clears the folder, so that the emptiness check below holds for successful cases too
            // and the next case starts afresh.
            fs::remove(folder_ / c.name);
        } else {
            EXPECT_EQ(report.result, WriteResult::failed) << c.name;
            // The two causes stay apart: a note that says no sets rename_withheld and leaves error
            // at 0, while a full disk reports EFBIG and leaves rename_withheld false.
            EXPECT_EQ(report.rename_withheld, !c.note_says_yes) << c.name;
            EXPECT_EQ(report.error, c.disk_fills ? EFBIG : 0) << c.name;
        }
        EXPECT_TRUE(fs::is_empty(folder_)) << c.name;
    }
}

// Follows symbolic links, so for a link this is the mode of the file it leads to.
fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions();
}

TEST_F(ImageFileWriter, AReplacedFileKeepsItsPermissions) {
    // The process's default (0644 under the usual umask) would open these to other users.
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
        write_text("a.png", "old");
        fs::permissions(folder_ / "a.png", mode);
        ASSERT_EQ(write_image_file(folder_ / "a.png", image_), WriteResult::written);
        // The mode is printed in octal, so that a failure reads 600 and not 384.
        EXPECT_EQ(mode_of(folder_ / "a.png"), mode) << std::oct << static_cast<int>(mode);
        EXPECT_FALSE(cv::imread((folder_ / "a.png").string()).empty());
    }
}

TEST_F(ImageFileWriter, SavingOverASymbolicLinkWritesItsTarget) {
    fs::create_directory(folder_ / "photos");
    std::ofstream(folder_ / "photos" / "real.png") << "old";
    fs::permissions(folder_ / "photos" / "real.png", fs::perms(0600));
    // The link's text is relative to the folder that holds the link, not to the working directory;
    // a writer that resolves links itself has to do the same.
    fs::create_symlink("photos/real.png", folder_ / "link.png");
    fs::create_symlink("link.png", folder_ / "link_to_link.png");

    for (const std::string name : {"link.png", "link_to_link.png"}) {
        ASSERT_EQ(write_image_file(folder_ / name, image_), WriteResult::written) << name;
        // A rename onto the link's own name would put a regular file in its place and leave the
        // real picture old.
        EXPECT_TRUE(fs::is_symlink(folder_ / name)) << name;
        const cv::Mat back = cv::imread((folder_ / "photos" / "real.png").string());
        ASSERT_FALSE(back.empty()) << name;
        EXPECT_EQ(cv::norm(back, image_, cv::NORM_INF), 0.0) << name;
        EXPECT_EQ(mode_of(folder_ / "photos" / "real.png"), fs::perms(0600)) << name;
    }
    // Both folders are listed, because a temporary file could be left beside the link or beside
    // its target.
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"photos", "link.png", "link_to_link.png"}));
    EXPECT_EQ(names_in(folder_ / "photos"), std::set<std::string>{"real.png"});
    // Refusing to overwrite still takes a link, even a dangling one, for a taken name.
    fs::create_symlink("nowhere.png", folder_ / "dangling.png");
    // A check that follows links would find nothing at the end of this one and take the name for
    // free, so the link itself has to be looked at.
    EXPECT_EQ(write_image_file(folder_ / "dangling.png", image_, Overwrite::refuse),
              WriteResult::target_exists);
}

TEST_F(ImageFileWriter, AFailedWriteLeavesTheOldFileAndItsMode) {
    write_text("a.png", "old");
    fs::permissions(folder_ / "a.png", fs::perms(0600));
    {
        // The first failure comes while bytes are being written, the second below from the encoder
        // before there are any; neither may alter the text or the mode.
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

// Seeded from the type, so two calls with the same type give the same samples. Integer samples
// cover the full range of their depth, since the bounds 256 and 65536 are exclusive; float samples
// lie between 0 and 1.
cv::Mat grey_noise(int type) {
    cv::Mat grey(30, 20, type);
    cv::RNG rng(type);
    if (CV_MAT_DEPTH(type) == CV_32F || CV_MAT_DEPTH(type) == CV_64F) {
        rng.fill(grey, cv::RNG::UNIFORM, 0.0, 1.0);
    } else {
        rng.fill(grey, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    }
    return grey;
}

// imread's default would turn everything into 8-bit colour; IMREAD_UNCHANGED keeps the channels
// and depth found in the file, which the type checks rely on.
cv::Mat read_back(const fs::path& path) {
    return cv::imread(path.string(), cv::IMREAD_UNCHANGED);
}

// A grey file is saved grey under its own extension and under any other whose format stores
// one channel at its depth, with its samples unchanged where the format is lossless.
TEST_F(ImageFileWriter, PicturesOfGreySourcesAreSavedGrey) {
    struct Case {
        const char* source;
        cv::Mat grey;
        std::vector<std::string> exact;
        std::vector<std::string> lossy;
    };
    // The comparison yields a mask of 0 and 255, the two levels that a PBM can give back exactly.
    const cv::Mat two_levels = grey_noise(CV_8UC1) > 127;
    const Case cases[] = {
        {"a.pgm", grey_noise(CV_8UC1), {".pgm", ".png", ".tif", ".bmp"}, {".jpg"}},
        {"b.pgm", grey_noise(CV_16UC1), {".pgm", ".png", ".TIFF"}, {}},
        {"c.pbm", two_levels, {".pbm", ".png"}, {".jpg"}},
        {"d.png", grey_noise(CV_8UC1), {".png", ".pnm", ".bmp"}, {".jpeg"}},
        {"e.png", grey_noise(CV_16UC1), {".png", ".tif", ".pgm"}, {}},
        {"f.tif", grey_noise(CV_32FC1), {".tif", ".pfm"}, {}},
        {"g.tif", grey_noise(CV_64FC1), {".tif"}, {}},
        {"h.bmp", grey_noise(CV_8UC1), {".bmp", ".png"}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cv::imwrite((folder_ / c.source).string(), c.grey)) << c.source;
        // The picture and its grey flag come from the program's own decoder, so this covers the
        // way from opening a file to saving it, not the writer alone.
        const DecodedImage source = decode_image(folder_ / c.source);
        ASSERT_TRUE(source.grey) << c.source;
        for (const auto& [targets, exact] : {std::pair{c.exact, true}, std::pair{c.lossy, false}}) {
            for (const std::string& extension : targets) {
                // The added "p" keeps the target apart from the source: a.pgm is saved as ap.pgm,
                // ap.png and so on.
                const fs::path target =
                    folder_ / (fs::path(c.source).stem().string() + "p" + extension);
                const WriteReport report =
                    write_picture_file(target, {source.image, source.grey, std::nullopt});
                ASSERT_EQ(report.result, WriteResult::written) << target;
                EXPECT_FALSE(report.precision_reduced) << target;
                const cv::Mat back = read_back(target);
                ASSERT_EQ(back.type(), c.grey.type()) << target;
                // For a lossy format the channel count and depth are still checked above, but not
                // the samples.
                if (exact) {
                    EXPECT_EQ(cv::norm(back, c.grey, cv::NORM_INF), 0.0) << target;
                }
            }
        }
    }
}

TEST_F(ImageFileWriter, ColourPicturesOfGreySourcesAndGreyPicturesOfColourOnesStayColour) {
    cv::Mat equal;
    cv::merge(std::vector<cv::Mat>(3, grey_noise(CV_8UC1)), equal);
    // Grey needs both a grey source and equal channels. The first two pictures have the source but
    // differing channels, the third has equal channels but a colour source, so all three stay
    // colour. The 16-bit samples reach 254 * 250 = 63500.
    const SavedPicture pictures[] = {
        {noise_image(30, 20, CV_8UC3), true, std::nullopt},
        {noise_image(30, 20, CV_16UC3) * 250, true, std::nullopt},
        {equal, false, std::nullopt},
    };
    for (const SavedPicture& picture : pictures) {
        for (const std::string name : {"a.png", "a.tif", "a.jpg"}) {
            // JPEG holds 8-bit samples here; deeper pictures under that name are refused, which
            // has its own test below.
            if (picture.image.depth() != CV_8U && name == "a.jpg") {
                continue;
            }
            ASSERT_EQ(write_picture_file(folder_ / name, picture).result, WriteResult::written);
            const cv::Mat back = read_back(folder_ / name);
            ASSERT_EQ(back.type(), picture.image.type()) << name;
            if (name != "a.jpg") {
                EXPECT_EQ(cv::norm(back, picture.image, cv::NORM_INF), 0.0) << name;
            }
        }
    }
}

// A .pgm is grey whatever it is given: a colour picture gets the grey cvtColor makes of it.
TEST_F(ImageFileWriter, APgmNameAlwaysGetsOneChannel) {
    const cv::Mat colour = noise_image(30, 20, CV_8UC3);
    // The flag makes no difference for this format: both values must give the same single channel.
    for (const bool grey_source : {false, true}) {
        ASSERT_EQ(write_picture_file(folder_ / "a.pgm", {colour, grey_source, std::nullopt}).result,
                  WriteResult::written);
        cv::Mat expected;
        cv::cvtColor(colour, expected, cv::COLOR_BGR2GRAY);
        const cv::Mat back = read_back(folder_ / "a.pgm");
        ASSERT_EQ(back.type(), CV_8UC1);
        // One grey level of leeway, so that the conversion need not round exactly as cvtColor
        // does.
        EXPECT_LE(cv::norm(back, expected, cv::NORM_INF), 1.0);
    }
    // A fourth channel must not get in the way either, nor the simpler entry point.
    cv::Mat with_alpha;
    cv::cvtColor(colour, with_alpha, cv::COLOR_BGR2BGRA);
    ASSERT_EQ(write_image_file(folder_ / "b.pgm", with_alpha), WriteResult::written);
    EXPECT_EQ(read_back(folder_ / "b.pgm").type(), CV_8UC1);
}

// OpenCV's PBM encoder makes every sample above 0 white; a restored picture is split at half
// its depth's scale instead.
TEST_F(ImageFileWriter, APbmNameGetsTwoLevelsSplitAtHalfScale) {
    struct Case {
        int type;
        std::vector<double> samples;
    };
    // Every row below has three samples under half scale and three at or over it. For 8 bits, 127
    // turns black and 128 white; for 16 bits the split lies between 32767 and 32768; for floats
    // 0.5 itself is white.
    const std::vector<uchar> expected = {0, 0, 0, 255, 255, 255};
    for (const Case& c : {Case{CV_8UC3, {0, 1, 127, 128, 200, 255}},
                          Case{CV_16UC3, {0, 255, 32767, 32768, 40000, 65535}},
                          Case{CV_32FC3, {0, 0.25, 0.4999, 0.5, 0.75, 1}},
                          Case{CV_64FC3, {0, 0.25, 0.4999, 0.5, 0.75, 1}}}) {
        cv::Mat picture(1, 6, c.type);
        for (int i = 0; i < 6; ++i) {
            // One column for each sample, the same in all three channels, so that turning the
            // picture grey does not shift a value across the threshold.
            picture.col(i).setTo(cv::Scalar::all(c.samples[i]));
        }
        ASSERT_EQ(write_picture_file(folder_ / "a.pbm", {picture, true, std::nullopt}).result,
                  WriteResult::written);
        const cv::Mat back = read_back(folder_ / "a.pbm");
        ASSERT_EQ(back.type(), CV_8UC1);
        EXPECT_EQ(std::vector<uchar>(back.begin<uchar>(), back.end<uchar>()), expected) << c.type;
    }
}

// 64-bit float samples go to 32-bit float where no more is held, and the report says so.
TEST_F(ImageFileWriter, SixtyFourBitFloatColourIsSavedAsThirtyTwoBitFloatAndSaysSo) {
    struct Case {
        const char* name;
        int type;
    };
    std::vector<Case> cases = {{"a.tif", CV_64FC3}, {"b.TIFF", CV_64FC4}, {"c.pfm", CV_64FC1}};
    // EXR support depends on how OpenCV was built, so the case is added just where a writer
    // exists.
    if (cv::haveImageWriter("image.exr")) {
        cases.push_back({"d.exr", CV_64FC3});
    }
    for (const Case& c : cases) {
        cv::Mat picture(30, 20, c.type);
        cv::randu(picture, 0.0, 1.0);
        // Floats just below 1 lie about 6e-8 apart, so this offset is lost in the conversion and
        // the report has to own up to it.
        picture += 1e-12;  // below a float's precision
        const WriteReport report =
            write_picture_file(folder_ / c.name, {picture, false, std::nullopt});
        ASSERT_EQ(report.result, WriteResult::written) << c.name;
        EXPECT_TRUE(report.precision_reduced) << c.name;
        const cv::Mat back = read_back(folder_ / c.name);
        ASSERT_EQ(back.type(), CV_MAKETYPE(CV_32F, picture.channels())) << c.name;
        // reshape(1) lays the channels side by side, so one loop serves 1, 3 and 4 channels: 30 x
        // 20 with three channels becomes 30 rows of 60 samples.
        const cv::Mat_<double> samples = picture.reshape(1);
        const cv::Mat_<float> read = back.reshape(1);
        int differing = 0;
        for (int r = 0; r < samples.rows; ++r) {
            for (int s = 0; s < samples.cols; ++s) {
                // Compared with the nearest float of each double, not within a tolerance: nothing
                // but that one rounding may happen to a sample.
                differing += read(r, s) != static_cast<float>(samples(r, s));
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
    // A grey source's 64-bit float picture is held whole by a grey TIFF.
    cv::Mat grey = grey_noise(CV_64FC1) + 1e-12;
    // Three equal channels together with the grey flag let the writer store one channel, and there
    // 64 bits are kept. The colour TIFF above was reduced, so the flag in the report depends on
    // the layout as well as on the extension.
    cv::Mat widened;
    cv::merge(std::vector<cv::Mat>(3, grey), widened);
    const WriteReport report = write_picture_file(folder_ / "e.tif", {widened, true, std::nullopt});
    ASSERT_EQ(report.result, WriteResult::written);
    EXPECT_FALSE(report.precision_reduced);
    const cv::Mat back = read_back(folder_ / "e.tif");
    ASSERT_EQ(back.type(), CV_64FC1);
    EXPECT_EQ(cv::norm(back, grey, cv::NORM_INF), 0.0);
}

TEST_F(ImageFileWriter, AFormatThatHoldsNoSampleOfThePicturesDepthIsRefusedAndWritesNothing) {
    write_text("old.png", "old");
    struct Case {
        const char* name;
        int type;
    };
    // The first case aims at a name that already holds a file, so a refusal must also leave
    // existing content alone.
    for (const Case& c :
         {Case{"old.png", CV_64FC3}, Case{"a.png", CV_32FC3}, Case{"a.jpg", CV_64FC3},
          Case{"a.jpg", CV_16UC3}, Case{"a.bmp", CV_16UC3}, Case{"a.pgm", CV_32FC3},
          Case{"a.pgm", CV_64FC1}, Case{"a.ppm", CV_64FC3}}) {
        const cv::Mat picture = noise_image(30, 20, c.type);
        // A picture that could be stored as one grey channel is refused all the same: fewer
        // channels do not make up for a depth that the format lacks.
        for (const bool grey_source : {false, true}) {
            const WriteReport report =
                write_picture_file(folder_ / c.name, {picture, grey_source, std::nullopt});
            EXPECT_EQ(report.result, WriteResult::depth_not_held) << c.name << " " << c.type;
        }
        EXPECT_EQ(write_image_file(folder_ / c.name, picture), WriteResult::depth_not_held);
    }
    // A double beyond a float's range would be an infinity in a 32-bit float file.
    for (const double huge : {1e39, -1e50}) {
        cv::Mat picture = noise_image(30, 20, CV_64FC3);
        // A single sample out of 30 * 20 * 3 = 1800 is out of range. A 64-bit colour TIFF is
        // otherwise accepted, with reduced precision, so the writer has to look at every sample
        // before it decides.
        picture.at<cv::Vec3d>(7, 4)[1] = huge;
        EXPECT_EQ(write_picture_file(folder_ / "a.tif", {picture, false, std::nullopt}).result,
                  WriteResult::depth_not_held)
            << huge;
    }
    EXPECT_EQ(read_text("old.png"), "old");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"old.png"});
}

}  // namespace
}  // namespace nivelux
