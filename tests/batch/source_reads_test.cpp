// How often a run opens its source: each step of a file's turn (its output's name, the plans,
// the memory check, the decode, the metadata, the derived instance) asks what one reading of the
// file found, rather than the file again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "batch/batch_process.h"
#include "batch/batch_run.h"
#include "pipeline/memory_budget.h"
#include "support/dicom_samples.h"
#include "support/file_opens.h"
#include "support/gradient_picture.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

void write_instance(const fs::path& path, const std::string& syntax) {
    DicomSample sample;
    sample.frames = {gradient(24, 32)};
    sample.transfer_syntax = syntax;
    write_dicom_sample(path, sample);
}

struct SourceCase {
    const char* name;
    const char* syntax;  // nullptr: a JPEG photo
    int opens;
    const char* why;
};

// Each open counted is named; a step that looked at the file again would add one. The opens of
// the libraries' own readings are theirs to make: OpenCV opens a photo twice (once to choose its
// decoder by the first bytes, once to decode), exiv2 three times to read the metadata carried
// into the output, and GDCM once for each child's reading of an instance.
const SourceCase SOURCE_CASES[] = {
    {"photo.jpg", nullptr, 8,
     "the DICM mark looked for; the header (Qt's reader); OpenCV's decode (2); the check for a "
     "JPEG cut short; exiv2's reading of its metadata (3)"},
    {"photo.dcm", EXPLICIT_LITTLE, 3,
     "the walk over its header (no mark looked for: the name says DICOM); GDCM's decode in a "
     "child; GDCM's reading of the attributes the derived instance keeps, in another"},
    {"IM000001", EXPLICIT_LITTLE, 4, "the DICM mark looked for; then as photo.dcm"},
    {"deflated.dcm", DEFLATED, 6,
     "the walk, which cannot pass a deflated data set; in a child, its start walked, GDCM's "
     "look at the syntax, GDCM's header (3); the decode's child; the derived instance's child"},
};

TEST(SourceReads, EachStepOfAFilesTurnAsksOneReadingOfIt) {
    for (const SourceCase& c : SOURCE_CASES) {
        TempFolder temp;
        const fs::path source = temp / c.name;
        if (c.syntax == nullptr) {
            ASSERT_TRUE(cv::imwrite(source.string(), gradient(48, 64)));
        } else {
            write_instance(source, c.syntax);
        }
        fs::create_directory(temp / "out");

        FileOpens opens(source);
        const Outcome run = run_batch({"-o", q(temp / "out"), q(source)});
        ASSERT_EQ(run.exit_code, 0) << c.name << "\n" << run.out << run.err;
        EXPECT_EQ(opens.count(), c.opens) << c.name << ": " << c.why;
    }
}

// The header is read before the run's first photo; a file replaced by then by a picture too large
// for memory is refused as that picture, not decoded as the one whose header was read.
TEST(SourceReads, AFileReplacedSinceItsHeaderWasReadIsReadAgain) {
    TempFolder temp;
    const fs::path source = temp / "photo.png";
    ASSERT_TRUE(cv::imwrite(source.string(), gradient(32, 32)));
    RunSettings settings;
    settings.jobs = 1;
    settings.memory_budget = enhancement_peak_bytes(128, 128, 3, 1);
    BatchRun run({SourceFile{source, "", temp / "photop.png"}}, settings);
    ASSERT_TRUE(cv::imwrite(source.string(), gradient(1024, 1024)));

    run.start();
    const bool finished = run.wait_for(std::chrono::minutes(2));
    run.stop();
    ASSERT_TRUE(finished);
    const std::vector<FileResult> results = run.take_results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, FileResult::Status::failed);
    EXPECT_EQ(results[0].reason, "too large for the memory available");
}

}  // namespace
}  // namespace nivelux
