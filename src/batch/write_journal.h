#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/csv_appender.h"
#include "batch/file_result.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

// An output takes its name by a rename, and its manifest row follows; a run killed in between
// leaves an output that no manifest lists. So each output is first noted in a journal beside the
// manifest: the row its manifest will get, with the SHA-256 digest of the bytes about to take the
// name. A resumed run that finds a journaled output on disk with that digest knows it for that
// source's, whatever its format, and writes the missing row instead of enhancing the source again.
// A rename that never happened, or a file of another's under the name, does not match.

// The journal kept beside `manifest`: hidden, so that folder walks pass it over.
std::filesystem::path journal_path_of(const std::filesystem::path& manifest);

// A manifest's columns, then "sha256".
const std::vector<std::string>& journal_columns();

struct JournalEntry {
    FileResult result;     // as its manifest row will read: done, with its output
    std::string settings;  // as settings_key gives them
    std::string sha256;    // of the output's bytes
};

class WriteJournal {
public:
    explicit WriteJournal(const std::filesystem::path& manifest);

    bool is_open() const { return file_ && file_->is_open(); }
    std::string problem() const { return file_ ? file_->problem() : std::string(); }
    // Called by a worker right before the rename that gives `result.output` its bytes; true once
    // the row is on disk. Without it, the rename must not happen: nothing would record the output.
    bool append(const FileResult& result, const EnhanceSettings& settings,
                const std::string& sha256);
    // Whether this journal has noted an output of that name since it was opened: its manifest
    // row, should a run be cut off before that row reaches the disk, is found here.
    bool noted(const std::filesystem::path& output) const;
    // Once every output written has its manifest row, the journal has nothing left to tell.
    void remove();

private:
    std::filesystem::path path_;
    std::optional<CsvAppender> file_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> noted_;
};

// The entries of a journal, those of a torn last row left out; nothing if it cannot be read.
std::vector<JournalEntry> read_journal(const std::filesystem::path& journal);

// Whether the entry's output is on disk with the bytes the journal noted.
bool holds_journaled_bytes(const JournalEntry& entry);

}  // namespace nivelux
