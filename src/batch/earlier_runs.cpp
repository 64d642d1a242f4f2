/*
 * Locates the manifests of earlier runs and sorts the present files against what those runs
 * recorded. The folder chosen from the options leads to the manifest paths, and
 * earlier_enhancement reads such manifests itself, while leave_out_done works from outputs already
 * gathered. Sources are looked up in the form manifest_path_of gives, so both must go through it
 * before any comparison.
 */
#include "batch/earlier_runs.h"

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "batch/manifest.h"
#include "batch/stale_temporaries.h"
#include "io/photo_files.h"

namespace nivelux {

namespace fs = std::filesystem;

fs::path manifest_folder(const BatchOptions& options) {
    if (options.output_dir) {
        return *options.output_dir;
    }
    // Needs at least one input, since front() of an empty vector is undefined.
    const fs::path& first = options.inputs.front();
    std::error_code error;
    if (fs::is_directory(first, error)) {
        return first;
    }
    // A bare file name such as "a.jpg" has an empty parent, so the current folder stands in.
    return first.has_parent_path() ? first.parent_path() : fs::path(".");
}

fs::path manifest_file(const BatchOptions& options) {
    if (options.manifest) {
        return *options.manifest;
    }
    const Shard shard = options.shard.value_or(Shard{});
    return manifest_folder(options) / default_manifest_name(shard.index, shard.count);
}

std::vector<fs::path> manifests_to_resume(const BatchOptions& options) {
    std::vector<fs::path> manifests = manifests_in(manifest_folder(options));
    manifests.push_back(manifest_file(options));
    return manifests;
}

void remove_abandoned_files(const std::vector<SourceFile>& files,
                            const std::optional<fs::path>& output_dir) {
    // Many files can share an output folder; the set has each one swept once.
    std::set<fs::path> folders;
    for (const SourceFile& file : files) {
        folders.insert(output_folder(file, output_dir));
    }
    for (const fs::path& folder : folders) {
        remove_stale_temporaries(folder);
    }
}

std::vector<SourceFile> leave_out_done(const std::vector<SourceFile>& files,
                                       const RecordedOutputs& recorded, bool sending,
                                       DoneBefore& done) {
    std::vector<SourceFile> left;
    for (const SourceFile& file : files) {
        const fs::path source = manifest_path_of(file.path);
        // A listed source is settled here, even if it is among the unlisted ones too. Its output
        // is queued for sending only when this run sends and the record holds it as unsent.
        if (const auto listed = recorded.listed.find(source); listed != recorded.listed.end()) {
            FileResult result;
            result.source = file.path;
            result.status = FileResult::Status::done_earlier;
            result.output = listed->second;
            result.reason = "done by an earlier run as " + listed->second.string();
            const bool unsent = recorded.unsent.count(manifest_path_of(result.output)) > 0;
            (sending && unsent ? done.unsent : done.skipped).push_back(std::move(result));
        } else if (const auto unlisted = recorded.unlisted.find(source);
                   unlisted != recorded.unlisted.end()) {
            FileResult result = unlisted->second;
            // The result goes out under the path this run was given, not the one it was recorded
            // with.
            result.source = file.path;
            // Killed between its rename and its row, the run may not have sent it yet.
            const bool unsent = sending && is_dicom_name(result.output);
            (unsent ? done.unsent : done.adopted).push_back(std::move(result));
        } else {
            left.push_back(file);
        }
    }
    return left;
}

EarlierEnhancement earlier_enhancement(const std::vector<SourceFile>& files,
                                       const std::vector<fs::path>& manifests,
                                       const EnhanceSettings& settings) {
    const std::string key = settings_key(settings);
    // Points into entries, which must therefore be filled completely before the first address is
    // taken: a push_back that reallocates would leave the pointers dangling.
    std::map<fs::path, const ManifestEntry*> done;
    std::vector<ManifestEntry> entries;
    for (const fs::path& manifest : manifests) {
        for (ManifestEntry& entry : read_manifest(manifest)) {
            entries.push_back(std::move(entry));
        }
    }
    for (const ManifestEntry& entry : entries) {
        std::error_code error;
        // A check that fails with an error counts as a missing output, so the file is not reported
        // as enhanced.
        if (entry.status == "done" && entry.settings == key && !entry.output.empty() &&
            fs::is_regular_file(entry.output, error)) {
            // The last matching entry for a source wins, in the order of the manifests and their
            // rows. A later row that does not match leaves an earlier match standing.
            done[entry.source] = &entry;
        }
    }
    EarlierEnhancement earlier;
    std::set<std::string> runs;
    for (const SourceFile& file : files) {
        const auto found = done.find(manifest_path_of(file.path));
        if (found == done.end()) {
            continue;
        }
        const ManifestEntry& entry = *found->second;
        ++earlier.files;
        // Three files enhanced by two runs give files = 3 and runs = 2.
        runs.insert(entry.run);
        // Start times are compared as text, so the latest run is found only if that text sorts in
        // time order. On a tie the run met first stays.
        if (earlier.last_started.empty() || entry.started > earlier.last_started) {
            earlier.last_run = entry.run;
            earlier.last_started = entry.started;
        }
    }
    earlier.runs = runs.size();
    return earlier;
}

}  // namespace nivelux
