#include "batch/recorded_outputs.h"

#include <algorithm>
#include <iterator>

#include "batch/manifest.h"
#include "batch/write_journal.h"

namespace nivelux {

namespace fs = std::filesystem;

namespace {

// The journals are read before the manifests: a run still writing may record an output and
// remove its journal in between, and is then seen in one or the other.
std::vector<JournalEntry> journal_entries(const std::vector<fs::path>& manifests) {
    std::vector<JournalEntry> entries;
    for (const fs::path& manifest : manifests) {
        for (JournalEntry& entry : read_journal(journal_path_of(manifest))) {
            entry.result.source = manifest_path_of(entry.result.source);
            entry.result.output = manifest_path_of(entry.result.output);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Every output that `manifests` list as done, with any settings.
std::set<fs::path> listed_outputs(const std::vector<fs::path>& manifests) {
    std::set<fs::path> outputs;
    for (const fs::path& manifest : manifests) {
        for (const ManifestEntry& entry : read_manifest(manifest)) {
            if (entry.status == "done" && !entry.output.empty()) {
                outputs.insert(entry.output);
            }
        }
    }
    return outputs;
}

// Whichever run came last, an output one row says was sent has reached its archive.
std::set<fs::path> unsent_outputs(const std::vector<fs::path>& manifests) {
    std::set<fs::path> failed;
    std::set<fs::path> sent;
    for (const fs::path& manifest : manifests) {
        for (const ManifestEntry& entry : read_manifest(manifest)) {
            if (entry.output.empty() || entry.sent.empty()) {
                continue;
            }
            (entry.sent == "sent" ? sent : failed).insert(entry.output);
        }
    }
    std::set<fs::path> unsent;
    std::set_difference(failed.begin(), failed.end(), sent.begin(), sent.end(),
                        std::inserter(unsent, unsent.end()));
    return unsent;
}

}  // namespace

std::map<fs::path, fs::path> RecordedOutputs::all() const {
    std::map<fs::path, fs::path> outputs = listed;
    for (const auto& [source, result] : unlisted) {
        outputs.emplace(source, result.output);
    }
    return outputs;
}

RecordedOutputs recorded_outputs(const std::vector<fs::path>& manifests,
                                 const EnhanceSettings& settings) {
    const std::vector<JournalEntry> journaled = journal_entries(manifests);
    RecordedOutputs recorded;
    recorded.listed = done_before(manifests, settings);
    recorded.unsent = unsent_outputs(manifests);
    const std::string key = settings_key(settings);
    // Only the few outputs without a row are read back to compare digests, not every output a
    // long run journaled.
    for (const JournalEntry& entry : journaled) {
        const fs::path& source = entry.result.source;
        if (entry.settings == key && recorded.listed.count(source) == 0 &&
            holds_journaled_bytes(entry)) {
            recorded.unlisted.insert_or_assign(source, entry.result);
        }
    }
    return recorded;
}

std::set<fs::path> outputs_of_runs(const std::vector<fs::path>& manifests) {
    const std::vector<JournalEntry> journaled = journal_entries(manifests);
    std::set<fs::path> outputs = listed_outputs(manifests);
    for (const JournalEntry& entry : journaled) {
        if (outputs.count(entry.result.output) == 0 && holds_journaled_bytes(entry)) {
            outputs.insert(entry.result.output);
        }
    }
    return outputs;
}

bool journal_settled(const fs::path& manifest, const std::vector<fs::path>& manifests) {
    const std::vector<JournalEntry> journaled = journal_entries({manifest});
    const std::set<fs::path> listed = listed_outputs(manifests);
    return std::none_of(journaled.begin(), journaled.end(), [&](const JournalEntry& entry) {
        return listed.count(entry.result.output) == 0 && holds_journaled_bytes(entry);
    });
}

}  // namespace nivelux
