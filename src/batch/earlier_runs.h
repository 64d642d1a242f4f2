#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "batch/batch_options.h"
#include "batch/file_result.h"
#include "batch/input_files.h"
#include "batch/recorded_outputs.h"

namespace nivelux {

// How a run meets the runs before it: where the manifests that record them are, what a resumed
// run leaves out, and what a killed run left behind.

// Where the manifest goes unless --manifest says: the output folder, or where outputs land
// beside their sources, which is the first folder given or the folder of the first file.
std::filesystem::path manifest_folder(const BatchOptions& options);

// The run's own manifest: --manifest, or the shard's default name in manifest_folder.
std::filesystem::path manifest_file(const BatchOptions& options);

// The manifests a resumed run reads: every shard's in manifest_folder, and its own.
std::vector<std::filesystem::path> manifests_to_resume(const BatchOptions& options);

// Removes the temporary files a killed run may have left in the folders the files' outputs go to.
void remove_abandoned_files(const std::vector<SourceFile>& files,
                            const std::optional<std::filesystem::path>& output_dir);

// What a resumed run leaves out, as results for the manifest and the report.
struct DoneBefore {
    std::vector<FileResult> skipped;  // listed as done by a manifest
    // Renamed into place by a killed run that never wrote their rows; this run writes them.
    std::vector<FileResult> adopted;
    // When sending: outputs an archive did not take (a failed send, or a killed run's DICOM
    // output that may never have gone), to be sent again and then recorded as these results.
    std::vector<FileResult> unsent;
};

// The files left to enhance once those an earlier run enhanced with the same settings (as
// `recorded` holds them) are left out into `done`, each result naming its source as `files` do.
// With `sending`, the outputs still to reach the archive go to `done.unsent` instead.
std::vector<SourceFile> leave_out_done(const std::vector<SourceFile>& files,
                                       const RecordedOutputs& recorded, bool sending,
                                       DoneBefore& done);

// What `manifests` record of earlier runs that enhanced some of `files` with `settings` (their
// outputs still there), so that the same command given again does not silently enhance them all
// once more.
struct EarlierEnhancement {
    std::size_t files = 0;  // of `files`
    std::size_t runs = 0;   // the runs that did, counted by their identifiers
    std::string last_run;   // the one that started last, and when
    std::string last_started;
};
EarlierEnhancement earlier_enhancement(const std::vector<SourceFile>& files,
                                       const std::vector<std::filesystem::path>& manifests,
                                       const EnhanceSettings& settings);

}  // namespace nivelux
