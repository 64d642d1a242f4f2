#include "io/dicom/own_dicom_output.h"

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/core.hpp>

#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "support/dicom_samples.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

cv::Mat small_picture() {
    cv::Mat picture(24, 32, CV_8UC3);
    cv::randu(picture, 0, 256);
    return picture;
}

// The instances the program derives are told from the camera's by their header, whatever their
// name; anything else, damaged DICOM and the program's other outputs included, is none.
TEST(OwnDicomOutput, IsAnInstanceTheProgramDerivedAndNothingElse) {
    TempFolder folder;
    DicomSample camera;
    camera.frames = {small_picture(), small_picture()};
    write_dicom_sample(folder / "camera.dcm", camera);
    write_dicom_sample(folder / "IM000001", camera);

    const DecodedImage source = decode_image(folder / "camera.dcm");
    ASSERT_FALSE(source.image.empty());
    for (const char* name : {"derivedp.dcm", "derivedc.dcm"}) {
        const std::optional<double> clip =
            std::string(name) == "derivedc.dcm" ? std::optional(2.0) : std::nullopt;
        SavedPicture derived{
            source.image, false,
            SavedMetadata{folder / "camera.dcm", EnhanceSettings{0.3, 0.6, 0.04, clip}},
            source.further_frames};
        ASSERT_EQ(write_picture_file(folder / name, derived).result, WriteResult::written) << name;
    }
    std::filesystem::copy_file(folder / "derivedp.dcm", folder / "1.2.826.0.1.3680043.9");
    // A PNG saved by the program carries its record, but no DICOM header.
    SavedPicture png{small_picture(), false, SavedMetadata{{}, EnhanceSettings{}}, {}};
    ASSERT_EQ(write_picture_file(folder / "outputp.png", png).result, WriteResult::written);
    write_dicom_cut_short(folder / "cut.dcm");
    write_dicom_without_pixels(folder / "empty.dcm");
    std::ofstream(folder / "fake.dcm") << "no DICOM at all";

    struct Case {
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {"derivedp.dcm", true}, {"derivedc.dcm", true}, {"1.2.826.0.1.3680043.9", true},
        {"camera.dcm", false},  {"IM000001", false},    {"outputp.png", false},
        {"cut.dcm", false},     {"empty.dcm", false},   {"fake.dcm", false},
        {"missing.dcm", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_own_dicom_output(folder / c.name), c.expected) << c.name;
    }
}

// The inputs on which GDCM's header read stops the process with an assertion, as fuzz_dicom
// found them: a folder walk meeting one goes on, and takes it for no output of the program's.
TEST(OwnDicomOutput, ADamagedFileThatStopsGdcmIsNone) {
    TempFolder folder;
    const std::filesystem::path inputs =
        std::filesystem::path(NIVELUX_SOURCE_DIR) / "fuzz" / "regressions" / "fuzz_dicom";
    int read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inputs)) {
        const std::filesystem::path copy = folder / "damaged.dcm";
        std::filesystem::copy_file(entry.path(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_FALSE(is_own_dicom_output(copy)) << entry.path().filename();
        ++read;
    }
    EXPECT_GT(read, 0) << inputs;
}

}  // namespace
}  // namespace nivelux
