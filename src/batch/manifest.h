#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/csv_appender.h"
#include "batch/file_result.h"
#include "batch/run_identity.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

// The file name of the manifest a run writes by default; each shard has its own, so that shards
// running at once into one folder never write to the same file.
std::string default_manifest_name(int shard_index, int shard_count);

// Whether a file's name is one of the names above, so that folder walks leave manifests alone.
bool is_manifest_name(const std::filesystem::path& path);

// A manifest's header, the column names in order: those of file_columns(), then those of the
// run (run, started, version), then whether the output reached the archive (sent). Manifests of
// earlier versions have file_columns() alone, or those and the run's, and rows appended to them
// keep to their columns.
const std::vector<std::string>& manifest_columns();

// The columns that describe a file's result, as the journal also keeps them.
const std::vector<std::string>& file_columns();

// One row of a manifest, as read back.
struct ManifestEntry {
    std::filesystem::path source;
    std::filesystem::path output;
    // "done", "failed", "done earlier" or "not an image"; "skipped" in earlier versions' rows
    std::string status;
    std::string settings;  // p, q, K and clip as written, to compare runs' settings
    // "sent", or why the archive did not take the output; empty when nothing was to be sent, and
    // in earlier versions' rows
    std::string sent;
    // The run that wrote the row and when it started; empty in the first version's rows.
    std::string run;
    std::string started;
};

// The decimals of a manifest's K column, two where the window's table has three ("0.04", not
// "0.040"): --resume (done_before, and the journal's rows) compares a recorded row's settings
// with the run's as text, and the manifests and journals written before K had a third decimal
// anywhere hold two. Every K the window offers (0.01, 0.04, 0.07, 0.10) is exact at two.
inline constexpr int MANIFEST_K_DECIMALS = 2;

// The settings as a manifest writes them, so that entries can be compared with a run's own.
std::string settings_key(const EnhanceSettings& settings);

// A number as a manifest or journal holds it, in the C locale's form: this version wrote them with
// the decimal separator of the process's locale for a time ("0,30" under es_ES), and such rows
// must still be recognised by a run under any locale.
std::string c_number_text(std::string text);

// The settings key of a recorded row whose p, q, K and clip fields start at `first`, the same
// for a row written with decimal commas as for one written with points.
std::string recorded_settings_key(const std::vector<std::string>& row, std::size_t first);

// A result's fields, one for each of file_columns().
std::vector<std::string> manifest_fields(const FileResult& result, const EnhanceSettings& settings);

// A manifest as CSV (RFC 4180): a header, then one line per file, each appended and flushed to
// disk as its file settles, so that an interrupted run leaves a valid record of all it finished.
class ManifestWriter {
public:
    // Appends to `path`, writing the header first if the file is new or empty; each row names
    // `run` and what became of its send, unless the file is an earlier version's, whose columns
    // its rows keep to.
    ManifestWriter(const std::filesystem::path& path, RunIdentity run);

    bool is_open() const { return file_.is_open() && !damaged_; }
    // Why the file could not be opened, or the last row appended (CsvAppender::problem).
    std::string problem() const {
        return damaged_ ? path_.string() +
                              " is damaged: a line in it is longer than any row a "
                              "run writes"
                        : file_.problem();
    }
    // Workers may append at once, none waiting for another's sync to disk: a worker that has
    // just renamed an output writes its row at once, as until then a kill leaves an output that
    // no manifest lists (the journal, write_journal.h, tells it apart then). False when the row
    // may not be on disk, and for every row after that. A row the journal already holds may wait
    // for sync() (RowSync::later): a run cut off before then leaves its output journaled.
    bool append(const FileResult& result, const EnhanceSettings& settings,
                RowSync when = RowSync::now);
    // Every row appended so far on disk, as before the journal goes.
    bool sync() { return file_.sync(); }

private:
    const RunIdentity run_;
    const std::filesystem::path path_;
    const std::vector<std::string> columns_;  // the file's header: this version's or an earlier's
    CsvAppender file_;
    // A line longer than any row (MAX_ROW_BYTES) anywhere in it: rows after it would be lost to
    // every reader, so nothing more is appended.
    const bool damaged_;
};

// The rows of a manifest, of this version or an earlier one; rows that do not have every column
// (the torn last line of a run that was cut off, say) are left out. Nothing for a file that cannot
// be read.
std::vector<ManifestEntry> read_manifest(const std::filesystem::path& path);

// The manifests in `folder` by their default names (those of every shard).
std::vector<std::filesystem::path> manifests_in(const std::filesystem::path& folder);

// For each source (in the form manifest_path_of gives) that one of `manifests` lists as done with
// `settings`, its output, if that still exists.
std::map<std::filesystem::path, std::filesystem::path> done_before(
    const std::vector<std::filesystem::path>& manifests, const EnhanceSettings& settings);

// Splits CSV text into rows of fields: fields separated by commas, rows by CRLF or LF, a field in
// double quotes may hold commas, line breaks and doubled quotes.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

// The rows of the CSV file at `path`, up to `most` of them, as parse_csv splits them; a row
// longer than MAX_ROW_BYTES ends them, as damage (which `damaged` is then told), and what is not
// a regular file has none.
std::vector<std::vector<std::string>> read_csv_rows(const std::filesystem::path& path,
                                                    std::size_t most = static_cast<std::size_t>(-1),
                                                    bool* damaged = nullptr);

// The form of a path a manifest records and compares: absolute, without "." or "..", so that runs
// started from other folders, or on other machines mounting the same folders, agree.
std::filesystem::path manifest_path_of(const std::filesystem::path& path);

}  // namespace nivelux
