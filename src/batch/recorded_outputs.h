#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "batch/file_result.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

// The outputs earlier runs made with the same settings, by their sources (in the form
// manifest_path_of gives), from `manifests` and the journals beside them.
struct RecordedOutputs {
    // Listed as done by a manifest, and still there.
    std::map<std::filesystem::path, std::filesystem::path> listed;
    // Renamed into place by a run killed before their manifest rows: journaled, and on disk with
    // the journaled bytes. Each holds the row its manifest lacks.
    std::map<std::filesystem::path, FileResult> unlisted;
    // Outputs (in the form manifest_path_of gives) whose send to an archive failed in every row
    // that tried one: none says "sent". An earlier version's rows try none.
    std::set<std::filesystem::path> unsent;

    // Both, by source.
    std::map<std::filesystem::path, std::filesystem::path> all() const;
};

RecordedOutputs recorded_outputs(const std::vector<std::filesystem::path>& manifests,
                                 const EnhanceSettings& settings);

// Every output, made with any settings, that `manifests` list as done or their journals hold, in
// the form manifest_path_of gives: files a folder walk must not take for sources.
std::set<std::filesystem::path> outputs_of_runs(
    const std::vector<std::filesystem::path>& manifests);

// Whether the journal beside `manifest` has nothing left to tell: every output it notes is listed
// as done by one of `manifests`, or is not on disk as noted. A run that did not resume leaves
// unlisted the outputs a killed run before it made; while the journal stays, they are still known
// for outputs, by a resumed run and by folder walks.
bool journal_settled(const std::filesystem::path& manifest,
                     const std::vector<std::filesystem::path>& manifests);

}  // namespace nivelux
