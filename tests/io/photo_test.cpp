#include "io/photo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "support/dicom_samples.h"
#include "support/file_opens.h"
#include "support/gradient_picture.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

void write_sized_instance(const fs::path& path, int rows, int cols) {
    DicomSample sample;
    sample.frames = {gradient(rows, cols)};
    write_dicom_sample(path, sample);
}

void write_instance(const fs::path& path) {
    write_sized_instance(path, 24, 32);
}

// The bytes a job on the picture takes, in the simplest form a peak can have.
std::size_t picture_bytes(int rows, int cols, int channels, int bytes_per_sample) {
    return static_cast<std::size_t>(rows) * cols * channels * bytes_per_sample;
}

struct KindCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool plain;
    bool dicom;
    const char* format;
    std::optional<cv::Size> declared;
    std::optional<std::size_t> least_bytes;  // with picture_bytes
    cv::Size decoded;                        // empty: no picture
    const char* failure;                     // when there is no picture
};

const KindCase KIND_CASES[] = {
    {"photo.jpg", [](const fs::path& p) { cv::imwrite(p.string(), gradient(48, 64)); }, true, false,
     ".jpg", cv::Size(64, 48), 48 * 64 * 3, cv::Size(64, 48), ""},
    {"photo.png", [](const fs::path& p) { cv::imwrite(p.string(), gradient(48, 64)); }, true, false,
     ".png", cv::Size(64, 48), 48 * 64 * 3, cv::Size(64, 48), ""},
    {"photo.dcm", write_instance, true, true, ".dcm", cv::Size(32, 24), 24 * 32 * 3,
     cv::Size(32, 24), ""},
    // Told by its mark, as archives export instances without an extension.
    {"IM000001", write_instance, true, true, ".dcm", cv::Size(32, 24), 24 * 32 * 3,
     cv::Size(32, 24), ""},
    // Told by its name whatever it holds, as the readers always did: no picture then.
    {"named.DCM",
     [](const fs::path& p) {
         cv::imwrite((p.string() + ".png"), gradient(4, 4));
         fs::rename(p.string() + ".png", p);
     },
     true, true, ".dcm", std::nullopt, std::nullopt, cv::Size(), "damaged DICOM data"},
    {"missing.png", [](const fs::path&) {}, false, false, "", std::nullopt, std::nullopt,
     cv::Size(), "no such file"},
    {"folder.png", [](const fs::path& p) { fs::create_directory(p); }, false, false, "",
     std::nullopt, std::nullopt, cv::Size(), "a folder"},
};

TEST(Photo, ReadsItsKindThenItsHeaderThenItsPixels) {
    TempFolder folder;
    for (const KindCase& c : KIND_CASES) {
        const fs::path path = folder / c.name;
        c.make(path);
        const Photo photo = Photo::read(path);
        EXPECT_EQ(photo.is_plain_file(), c.plain) << c.name;
        EXPECT_EQ(photo.is_dicom(), c.dicom) << c.name;
        EXPECT_EQ(photo.format(), c.format) << c.name;
        EXPECT_EQ(photo.declared_size(), c.declared) << c.name;
        EXPECT_EQ(photo.least_declared_peak_bytes(picture_bytes), c.least_bytes) << c.name;
        const DecodedImage decoded = photo.decode();
        EXPECT_EQ(decoded.image.size(), c.decoded) << c.name;
        EXPECT_EQ(decoded.dicom.has_value(), c.dicom && !c.decoded.empty()) << c.name;
        if (c.decoded.empty()) {
            EXPECT_EQ(photo.failure_cause().rfind(c.failure, 0), 0u)
                << c.name << ": " << photo.failure_cause();
        }
    }
}

// The mark is looked for once (never for a ".dcm" name), the header read once, and every
// question asked afterwards is answered from them without opening the file again.
TEST(Photo, OpensTheFileOnceForEachStageAndNeverToAnswer) {
    TempFolder folder;
    struct Opens {
        const char* name;
        void (*make)(const fs::path&);
        int identify;
        int header;
    };
    const Opens cases[] = {
        {"photo.jpg", [](const fs::path& p) { cv::imwrite(p.string(), gradient(48, 64)); }, 1, 1},
        {"photo.dcm", write_instance, 0, 1},
        {"IM000001", write_instance, 1, 1},
    };
    for (const Opens& c : cases) {
        const fs::path path = folder / c.name;
        c.make(path);
        FileOpens opens(path);
        Photo photo = Photo::identify(path);
        EXPECT_EQ(opens.count(), c.identify) << c.name;
        photo.read_header();
        photo.read_header();
        EXPECT_EQ(opens.count(), c.header) << c.name;
        (void)photo.is_dicom();
        (void)photo.declared_size();
        (void)photo.least_declared_peak_bytes(picture_bytes);
        (void)photo.dicom_lengths_checked();
        EXPECT_EQ(opens.count(), 0) << c.name;
    }
}

TEST(Photo, KnowsWhetherItsFileChangedSinceItWasRead) {
    TempFolder folder;
    const fs::path path = folder / "photo.dcm";
    write_instance(path);
    const Photo photo = Photo::read(path);
    EXPECT_TRUE(photo.unchanged_on_disk());
    EXPECT_TRUE(photo.dicom_lengths_checked());

    write_sized_instance(path, 12, 16);
    EXPECT_FALSE(photo.unchanged_on_disk());
    EXPECT_FALSE(photo.dicom_lengths_checked());
    // Its pixels are read from the file as it is now, its header and lengths read again.
    EXPECT_EQ(photo.decode().image.size(), cv::Size(16, 12));

    fs::remove(path);
    EXPECT_FALSE(photo.unchanged_on_disk());
    EXPECT_TRUE(photo.decode().image.empty());
}

}  // namespace
}  // namespace nivelux
