/*
 * Appends an output's manifest row and digest to a CSV file beside the manifest, and turns such a
 * file back into entries whose digests can be checked against the disk. Writer and reader share
 * journal_columns(), so a file with a different header yields no entries. No append may follow
 * remove(), which empties file_.
 */
#include "batch/write_journal.h"

#include <charconv>

#include "batch/file_digest.h"
#include "batch/manifest.h"

namespace nivelux {

namespace fs = std::filesystem;

namespace {

// Text that starts with no number, or with one too large for int, gives 0 instead of ending the
// read; "640x" gives 640.
int whole_number(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Read in the C locale's form, as written, whatever the process's locale.
double number(const std::string& text) {
    const std::string c_text = c_number_text(text);
    double value = 0;
    const auto [end, error] = std::from_chars(c_text.data(), c_text.data() + c_text.size(), value);
    return error == std::errc() ? value : 0;
}

// A row as journal_columns() order it.
JournalEntry entry_of(const std::vector<std::string>& row) {
    // These indices rely on file_columns() giving eleven columns, which puts the digest at 11; a
    // column added or moved there must be followed here.
    JournalEntry entry;
    FileResult& result = entry.result;
    result.source = row[0];
    result.output = row[1];
    result.status = FileResult::Status::done;
    result.width = whole_number(row[8]);
    result.height = whole_number(row[9]);
    result.seconds = number(row[10]);
    entry.settings = recorded_settings_key(row, 4);
    entry.sha256 = row[11];
    return entry;
}

}  // namespace

fs::path journal_path_of(const fs::path& manifest) {
    // "out/run.csv" gives "out/.run.csv.journal".
    std::string name = ".";  // appended, as GCC 12 warns wrongly of "." + std::string
    name += manifest.filename().string();
    name += ".journal";
    return manifest.parent_path() / name;
}

const std::vector<std::string>& journal_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> all = file_columns();
        all.push_back("sha256");
        return all;
    }();
    return columns;
}

WriteJournal::WriteJournal(const fs::path& manifest) : path_(journal_path_of(manifest)) {
    file_.emplace(path_, journal_columns());
}

bool WriteJournal::append(const FileResult& result, const EnhanceSettings& settings,
                          const std::string& sha256) {
    std::vector<std::string> fields = manifest_fields(result, settings);
    fields.push_back(sha256);
    if (!file_->append_row(fields)) {
        return false;
    }
    // Reached only after the row was appended, so noted() never vouches for a failed one. The lock
    // guards the set alone.
    std::lock_guard lock(mutex_);
    noted_.insert(result.output);
    return true;
}

bool WriteJournal::noted(const fs::path& output) const {
    std::lock_guard lock(mutex_);
    return noted_.count(output) > 0;
}

void WriteJournal::remove() {
    // The appender goes first, since some systems refuse to delete an open file.
    file_.reset();
    std::error_code ignored;  // left behind, it only costs the next resumed run a look
    fs::remove(path_, ignored);
}

std::vector<JournalEntry> read_journal(const fs::path& journal) {
    const std::vector<std::vector<std::string>> rows = read_csv_rows(journal);
    std::vector<JournalEntry> entries;
    if (rows.empty() || rows[0] != journal_columns()) {
        return entries;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Guards entry_of's fixed indices. A row cut inside its digest could still pass, but then
        // fails holds_journaled_bytes.
        if (rows[i].size() == journal_columns().size()) {
            entries.push_back(entry_of(rows[i]));
        }
    }
    return entries;
}

bool holds_journaled_bytes(const JournalEntry& entry) {
    const std::optional<std::string> digest = file_sha256_hex(entry.result.output);
    return digest && *digest == entry.sha256;
}

}  // namespace nivelux
