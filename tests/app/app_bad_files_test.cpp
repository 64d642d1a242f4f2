// Damaged, odd and awkwardly named files opened through the window as a user would, then every
// CLAHE button pressed and the shown version saved. Whatever the file, the window ends up
// showing a picture or an "Error" box with the earlier picture kept, and never crashes or hangs.

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app_fixture.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The error boxes are compared with these texts word for word, so a message reworded in the
// program has to be reworded here too.
const QString kNotAnImage = QStringLiteral("No es imagen válida");
const QString kTooLarge = QStringLiteral("Imagen demasiado grande para la memoria disponible");
const QString kNotSaved = QStringLiteral("No se pudo guardar la imagen");

// An empty vector leaves a file of zero bytes, which the ZeroBytes case relies on. Binary mode
// keeps the bytes as given on every platform.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value; on
// failure the bytes come back as the encoder left them.
Bytes encode(const std::string& extension, const cv::Mat& image) {
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

// Overwrites four bytes in place, highest first, so `bytes` must already reach `at` + 4. For
// example, 60000 (0xEA60) becomes 00 00 EA 60.
void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// A PNG chunk: length, type, data and the checksum over type and data.
void append_chunk(Bytes& png, const std::string& type, const Bytes& data) {
    // The first four bytes are held for the length, which counts the data alone, not the type or
    // the checksum.
    Bytes chunk(4);
    put_be32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // Skips the four length bytes, which a PNG checksum leaves out.
    const auto crc = ::crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    chunk.resize(chunk.size() + 4);
    put_be32(chunk, chunk.size() - 4, static_cast<std::uint32_t>(crc));
    png.insert(png.end(), chunk.begin(), chunk.end());
}

// The IHDR chunk starts right after the 8-byte signature: length, type, width at 16, height at
// 20, its checksum at 29.
constexpr std::size_t kIhdrData = 16;
// 16 plus the 13 bytes of IHDR data.
constexpr std::size_t kIhdrCrc = 29;

// To be called after any change to the header fields; otherwise a decoder would reject the file
// for its checksum before considering the new values. The sum runs over the 4 type bytes from 12
// on and the 13 data bytes, ending just before the checksum itself.
void rechecksum_header(Bytes& png) {
    const auto crc = ::crc32(0, png.data() + 12, 4 + 13);
    put_be32(png, kIhdrCrc, static_cast<std::uint32_t>(crc));
}

// OpenCV writes no palettes and no grey with alpha, so these PNGs are put together by hand.
Bytes png(int rows, int cols, std::uint8_t colour_type, int channels,
          const std::vector<std::pair<std::string, Bytes>>& extra_chunks) {
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header(13, 0);
    put_be32(header, 0, static_cast<std::uint32_t>(cols));
    put_be32(header, 4, static_cast<std::uint32_t>(rows));
    header[8] = 8;  // bits per sample
    header[9] = colour_type;
    append_chunk(file, "IHDR", header);
    // These land between IHDR and IDAT, in the order given. PNG wants the palette ahead of the
    // pixels and the transparency after the palette, so the caller's order matters.
    for (const auto& [type, data] : extra_chunks) {
        append_chunk(file, type, data);
    }
    Bytes raw;
    for (int row = 0; row < rows; ++row) {
        // Each PNG row starts with a byte naming its filter, so a 48 x 64 picture of two channels
        // takes 48 * (1 + 64 * 2) = 6192 raw bytes.
        raw.push_back(0);  // no filter
        for (int col = 0; col < cols; ++col) {
            for (int channel = 0; channel < channels; ++channel) {
                // Blocks of 8 x 8 pixels cycling through 0, 60, 120 and 180, each channel one step
                // ahead of the previous one. At row 8, column 16, channel 0 gets (1 + 2 + 0) % 4 *
                // 60 = 180 and channel 1 gets 0.
                raw.push_back(static_cast<std::uint8_t>((row / 8 + col / 8 + channel) % 4 * 60));
            }
        }
    }
    // `size` goes into compress() as the room available and comes out as the bytes written, hence
    // the resize afterwards; the unused tail must not end up in the chunk.
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    EXPECT_EQ(::compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(size);
    append_chunk(file, "IDAT", packed);
    append_chunk(file, "IEND", {});
    return file;
}

// Indices 0, 60, 120, 180 into a palette whose first colour is fully transparent.
Bytes indexed_png_with_transparency(int rows, int cols) {
    Bytes palette(3 * 256);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Wraps modulo 256, so the three components of an entry differ: index 60 starts at byte
        // 180 and gets 236, 243, 250.
        palette[i] = static_cast<std::uint8_t>(i * 7);
    }
    // A tRNS chunk shorter than the palette leaves the remaining colours opaque, so one byte is
    // enough to make index 0 alone transparent.
    return png(rows, cols, 3, 1, {{"PLTE", palette}, {"tRNS", {0}}});
}

// Appends, unlike put_be32, and keeps only the low `size` bytes of the value.
void put_le(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// OpenCV writes no two-channel and no double TIFFs: an uncompressed one-strip TIFF of one or
// two samples per pixel (the second an alpha), each `bits` wide in `sample_format`.
Bytes tiff(const cv::Mat& image, int sample_format) {
    const int channels = image.channels();
    const int bits = static_cast<int>(image.elemSize1()) * 8;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4;
    // Two SHORTs fit in an entry's four-byte value field, so they are stored there directly rather
    // than at an offset. The second goes in the high half: 8 bits per sample gives 0x00080008,
    // written 08 00 08 00.
    const auto pair = [&](std::uint32_t value) {
        return channels == 2 ? value | value << 16 : value;
    };
    // TIFF requires ascending tags, which is why 338 is added after 284 and before 339.
    std::vector<Entry> entries{
        {256, LONG, 1, static_cast<std::uint32_t>(image.cols)},
        {257, LONG, 1, static_cast<std::uint32_t>(image.rows)},
        {258, SHORT, static_cast<std::uint32_t>(channels), pair(bits)},
        {259, SHORT, 1, 1},  // no compression
        {262, SHORT, 1, 1},  // black is zero
        {273, LONG, 1, 0},   // strip offset, set below
        {277, SHORT, 1, static_cast<std::uint32_t>(channels)},
        {278, LONG, 1, static_cast<std::uint32_t>(image.rows)},
        {279, LONG, 1, static_cast<std::uint32_t>(image.total() * image.elemSize())},
        {284, SHORT, 1, 1},  // samples interleaved
    };
    if (channels == 2) {
        entries.push_back({338, SHORT, 1, 2});  // unassociated alpha
    }
    entries.push_back({339, SHORT, static_cast<std::uint32_t>(channels), pair(sample_format)});
    // Pixels follow the 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte
    // link to the next page: 12 entries for two channels give 158, 11 for one give 146. It has to
    // be computed once all entries are in, and index 5 is tag 273 only while five entries precede
    // it.
    entries[5].value = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);

    // "II" announces little-endian numbers, 42 marks a TIFF, and the directory starts at byte 8.
    // The pixels are later copied as they lie in memory, so samples wider than a byte match this
    // mark on a little-endian machine only.
    Bytes file{'I', 'I', 42, 0, 8, 0, 0, 0};
    put_le(file, static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& entry : entries) {
        put_le(file, entry.tag, 2);
        put_le(file, entry.type, 2);
        put_le(file, entry.count, 4);
        put_le(file, entry.value, 4);
    }
    put_le(file, 0, 4);  // no next page
    // A clone has no gaps between rows, so a single range of total() * elemSize() bytes covers the
    // pixels.
    const cv::Mat continuous = image.clone();
    file.insert(file.end(), continuous.data,
                continuous.data + continuous.total() * continuous.elemSize());
    return file;
}

// Draws the test picture in 8 bits with the channel count of `type`, then stretches it to the
// range of that depth: 255 * 257 = 65535 for 16 bits, 0 to 1 for floating point.
cv::Mat picture(int type, int rows = 48, int cols = 64) {
    cv::Mat image = test_picture(CV_MAKETYPE(CV_8U, CV_MAT_CN(type)), rows, cols);
    cv::Mat converted;
    const double scale = CV_MAT_DEPTH(type) == CV_16U                                   ? 257.0
                         : CV_MAT_DEPTH(type) == CV_32F || CV_MAT_DEPTH(type) == CV_64F ? 1 / 255.0
                                                                                        : 1.0;
    image.convertTo(converted, type, scale);
    return converted;
}

// A failed ASSERT leaves this helper but not its caller; the test's own check that the file exists
// is what stops the case.
void write_image(const fs::path& path, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite(path.string(), image)) << path;
}

// The last outcome accepts either message, as a huge declared size may be refused by the decoder
// or by lack of memory.
enum class Outcome { shown, not_an_image, too_large_or_not_an_image };

// `label` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The extension in `name` also chooses the format for the cases written with
// cv::imwrite.
struct BadFile {
    const char* label;
    const char* name;
    std::function<void(const fs::path&)> write;
    Outcome outcome;
};

const BadFile kBadFiles[] = {
    {"ZeroBytes", "empty.jpg", [](const fs::path& path) { write_bytes(path, {}); },
     Outcome::not_an_image},
    {"TextNamedJpeg", "notes.jpg",
     [](const fs::path& path) { std::ofstream(path) << "Not a photo, just notes.\n"; },
     Outcome::not_an_image},
    // libjpeg shows what arrived and fills in the rest, as image viewers do.
    {"JpegCutHalfWay", "cut.jpg",
     [](const fs::path& path) {
         // A JPEG's headers come first, so half the file still holds the size and tables and loses
         // only later picture data.
         Bytes jpeg = encode(".jpg", picture(CV_8UC3, 240, 320));
         jpeg.resize(jpeg.size() / 2);
         write_bytes(path, jpeg);
     },
     Outcome::shown},
    {"PngWithBrokenChecksum", "crc.png",
     [](const fs::path& path) {
         Bytes png = encode(".png", picture(CV_8UC3));
         // Flipping every bit changes the byte whatever its value, and the header fields
         // themselves stay correct.
         png[kIhdrCrc] ^= 0xff;
         write_bytes(path, png);
     },
     Outcome::not_an_image},
    {"PngDeclaring60000x60000", "huge.png",
     [](const fs::path& path) {
         Bytes png = encode(".png", picture(CV_8UC3));
         put_be32(png, kIhdrData, 60000);
         put_be32(png, kIhdrData + 4, 60000);
         // Without this, the case would only repeat the broken checksum above. With it, the header
         // is valid and declares 3.6 billion pixels, about 10.8 GB at three bytes each.
         rechecksum_header(png);
         write_bytes(path, png);
     },
     Outcome::too_large_or_not_an_image},
    {"OnePixel", "dot.png", [](const fs::path& path) { write_image(path, picture(CV_8UC3, 1, 1)); },
     Outcome::shown},
    {"OneRow", "row.png", [](const fs::path& path) { write_image(path, picture(CV_8UC3, 1, 301)); },
     Outcome::shown},
    {"OneColumn", "column.png",
     [](const fs::path& path) { write_image(path, picture(CV_8UC3, 301, 1)); }, Outcome::shown},
    {"GreyPng", "grey.png", [](const fs::path& path) { write_image(path, picture(CV_8UC1)); },
     Outcome::shown},
    {"GreyPngWithAlpha", "grey_alpha.png",
     [](const fs::path& path) { write_bytes(path, png(48, 64, 4, 2, {})); }, Outcome::shown},
    {"IndexedPngWithTransparency", "indexed.png",
     [](const fs::path& path) { write_bytes(path, indexed_png_with_transparency(48, 64)); },
     Outcome::shown},
    {"TwoChannelTiff", "two.tif",
     [](const fs::path& path) { write_bytes(path, tiff(picture(CV_8UC2), 1)); }, Outcome::shown},
    {"Tiff16Bit", "deep.tif", [](const fs::path& path) { write_image(path, picture(CV_16UC3)); },
     Outcome::shown},
    {"TiffFloat32", "float.tif", [](const fs::path& path) { write_image(path, picture(CV_32FC3)); },
     Outcome::shown},
    {"TiffFloat64", "double.tif",
     [](const fs::path& path) { write_bytes(path, tiff(picture(CV_64FC1), 3)); }, Outcome::shown},
    {"MultiPageTiff", "pages.tif",
     [](const fs::path& path) {
         // The pages differ in size, but the test does not say which one should be shown, only
         // that one is.
         ASSERT_TRUE(cv::imwritemulti(
             path.string(), std::vector<cv::Mat>{picture(CV_8UC3), picture(CV_8UC3, 30, 40)}));
     },
     Outcome::shown},
    {"NameWithAccentsAndSpaces", "fóndo ñ 1.png",
     [](const fs::path& path) { write_image(path, picture(CV_8UC3)); }, Outcome::shown},
};

// Every case starts with a good picture already open, so that a refused file has something to
// leave untouched.
class AppBadFilesTest : public AppFixture, public ::testing::WithParamInterface<BadFile> {
protected:
    void SetUp() override {
        make_app();
        open(write_file("good.png", test_picture()));
        ASSERT_TRUE(wait_idle());
        ASSERT_FALSE(view().proc_image().empty());
        ASSERT_TRUE(dialogs.errors.empty());
        good_path = *probe().file_path();
        // A deep copy, so that nothing written later into the view's pixels can change the
        // reference too.
        good_shown = view().proc_image().clone();
    }

    // Empty when there was no error, so it can be used in failure messages without checking first.
    QString last_error() const {
        return dialogs.errors.empty() ? QString() : dialogs.errors.back().message;
    }

    void expect_good_picture_kept() {
        EXPECT_EQ(probe().file_path(), good_path);
        EXPECT_TRUE(same(view().proc_image(), good_shown));
    }

    // CLAHE takes 8-bit pictures only; on a deeper one its job fails and says so.
    // Every depth the window opens gets its CLAHE version, at its own depth.
    void press_every_clahe_button() {
        for (const auto& [clip, button] : probe().clahe_buttons()) {
            SCOPED_TRACE(clip);
            // Compared as a difference, because a refused file has already left one error in the
            // list.
            const std::size_t errors_before = dialogs.errors.size();
            // Cloned to show that the CLAHE job leaves the restored picture's pixels alone, not
            // merely its size.
            const cv::Mat restored = view().proc_image().clone();
            press_clahe(clip);
            ASSERT_TRUE(wait_idle());
            EXPECT_EQ(dialogs.errors.size(), errors_before) << last_error().toStdString();
            EXPECT_EQ(view().view_mode(), ViewMode::clahe);
            EXPECT_EQ(view().clahe_image().size(), restored.size());
            EXPECT_EQ(view().clahe_image().depth(), restored.depth());
            EXPECT_TRUE(same(view().proc_image(), restored));
        }
    }

    // A TIFF holds every depth the window shows, so the save can only fail by being refused.
    void save_shown_version() {
        const fs::path target = folder / "saved.tif";
        const std::size_t errors_before = dialogs.errors.size();
        // Read before the click, after the CLAHE buttons have been pressed, so the version saved
        // is normally the last CLAHE one.
        const cv::Mat shown = probe().canvas()->_get_current_image();
        dialogs.save_answers.push_back(QString::fromStdString(target.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        EXPECT_TRUE(wait_jobs_done());
        // A refused save is accepted as long as it gives the expected message and leaves no file
        // behind.
        if (dialogs.errors.size() > errors_before) {
            EXPECT_EQ(last_error(), kNotSaved);
            EXPECT_FALSE(fs::exists(target));
            return;
        }
        const cv::Mat saved = cv::imread(target.string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(saved.size(), shown.size());
    }

    fs::path good_path;
    cv::Mat good_shown;
};

TEST_P(AppBadFilesTest, OpensOrSaysWhyAndKeepsTheEarlierPicture) {
    const BadFile& bad = GetParam();
    const fs::path path = folder / bad.name;
    bad.write(path);
    // Also catches a failed assertion inside the writer, which would not stop the test by itself.
    ASSERT_TRUE(fs::exists(path));

    open(path);
    ASSERT_TRUE(wait_idle());
    if (bad.outcome == Outcome::shown) {
        EXPECT_TRUE(dialogs.errors.empty()) << last_error().toStdString();
        EXPECT_EQ(probe().file_path(), path);
        EXPECT_FALSE(view().proc_image().empty());
        EXPECT_EQ(view().proc_image().size(), probe().img().size());
        // Grey, indexed and two-channel files are expected to be expanded on opening, so the
        // loaded picture has three or four channels whatever the file held.
        EXPECT_EQ(probe().img().channels() == 3 || probe().img().channels() == 4, true);
    } else {
        // Stops here on a wrong count, since the next line reads the first error.
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
        if (bad.outcome == Outcome::not_an_image) {
            EXPECT_EQ(last_error(), kNotAnImage);
        } else {
            EXPECT_TRUE(last_error() == kNotAnImage || last_error() == kTooLarge)
                << last_error().toStdString();
        }
        expect_good_picture_kept();
    }
    // Run for refused files too: there they work on the earlier picture and show that the window
    // is still usable after the error.
    press_every_clahe_button();
    save_shown_version();
}

INSTANTIATE_TEST_SUITE_P(Corpus, AppBadFilesTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.label); });

// Root reads every folder, so the case can only be made as another user.
TEST_F(AppFixture, AFileInAnUnreadableFolderIsNotAnImage) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root, which reads folders whatever their permissions";
    }
    make_app();
    const fs::path locked = folder / "locked";
    fs::create_directory(locked);
    const fs::path path = write_file("locked/photo.png", test_picture());
    // Without search permission on the folder, the file inside can't be opened although its own
    // permissions are unchanged. For the same reason the file has to be written first.
    fs::permissions(locked, fs::perms::none);
    open(path);
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, kNotAnImage);
    // No picture was opened beforehand here, so a refusal leaves the window with none.
    EXPECT_TRUE(probe().img().empty());
}

}  // namespace
}  // namespace nivelux
