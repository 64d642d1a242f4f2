/*
 * Keeps the record of a run as a CSV manifest and reads it back so that later runs can tell what
 * was done. A FileResult becomes text in manifest_fields, and ManifestWriter::append widens that
 * row to match the header the file has. Reading goes the other way: read_csv_rows cuts the file
 * into records, parse_csv splits those into fields, read_manifest turns them into entries and
 * done_before keeps the finished ones. Both directions depend on the same column order and on the
 * settings being written as the same text.
 */
#include "batch/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <utility>

#include "pipeline/setting_text.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

constexpr const char* MANIFEST_STEM = "nivelux-manifest";
constexpr const char* MANIFEST_EXTENSION = ".csv";

const char* status_name(FileResult::Status status) {
    switch (status) {
        case FileResult::Status::done:
            return "done";
        case FileResult::Status::done_earlier:
            return "done earlier";
        case FileResult::Status::not_an_image:
            return "not an image";
        // A status without a case of its own is recorded as a failure, so done_before never takes
        // it for finished work.
        default:
            return "failed";
    }
}

// In the C locale's form whatever the process's, as scripts and runs under other locales read it.
std::string fixed(double value, int decimals) {
    return setting_text(value, decimals);
}

// p, q and the clip at the settings table's decimals, as every other record writes them; K at
// MANIFEST_K_DECIMALS.
std::vector<std::string> settings_fields(const EnhanceSettings& settings) {
    // These four values stand in the order of the columns p, q, K and clahe, and
    // recorded_settings_key joins them again by position. The clip is empty when there is none,
    // which keeps the count at four.
    const std::array<ParameterText, 3> parameters = parameter_texts(settings);
    return {parameters[0].value, parameters[1].value, fixed(settings.K, MANIFEST_K_DECIMALS),
            settings.clahe_clip ? clahe_clip_text(*settings.clahe_clip) : std::string()};
}

}  // namespace

// Shard 2 of 4 gives "nivelux-manifest-shard-2-of-4.csv"; a count of 1 or less gives the plain
// name.
std::string default_manifest_name(int shard_index, int shard_count) {
    if (shard_count <= 1) {
        return std::string(MANIFEST_STEM) + MANIFEST_EXTENSION;
    }
    return std::string(MANIFEST_STEM) + "-shard-" + std::to_string(shard_index) + "-of-" +
           std::to_string(shard_count) + MANIFEST_EXTENSION;
}

// Only the start and the extension are compared, so the shards' manifests match too. Case matters:
// a name ending in ".CSV" does not match.
bool is_manifest_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.rfind(MANIFEST_STEM, 0) == 0 && path.extension() == MANIFEST_EXTENSION;
}

// The order is a contract: manifest_fields fills the columns in it, and read_manifest picks
// source, output and status at 0 to 2 and the settings from 4 on.
const std::vector<std::string>& file_columns() {
    static const std::vector<std::string> columns = {
        "source", "output", "status", "reason", "p",       "q",
        "K",      "clahe",  "width",  "height", "seconds",
    };
    return columns;
}

namespace {

// The header of the version before this one, which named the runs but sent nothing.
const std::vector<std::string>& run_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> all = file_columns();
        all.insert(all.end(), {"run", "started", "version"});
        return all;
    }();
    return columns;
}

// The three headers have 11, 14 and 15 columns. Once a header is accepted here, the rest of the
// code tells the versions apart by that width alone.
bool is_known_header(const std::vector<std::string>& header) {
    return header == manifest_columns() || header == run_columns() || header == file_columns();
}

}  // namespace

// New columns go at the end, so that readers of earlier manifests find theirs where they were.
const std::vector<std::string>& manifest_columns() {
    // The reader takes "sent" as the last field of a full-width row, so a column added after it
    // needs read_manifest changed, and this header kept among the known ones.
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> all = run_columns();
        all.push_back("sent");
        return all;
    }();
    return columns;
}

// Turns "0,5" into "0.5", so that a number written with a decimal comma compares equal. Every
// comma is replaced, so it suits a single number, not a list.
std::string c_number_text(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// The row must hold at least first + 4 fields, which is not checked here. Fields "0,50", "2.0",
// "0.01" and "" give the key "0.50,2.0,0.01,,".
std::string recorded_settings_key(const std::vector<std::string>& row, std::size_t first) {
    std::string key;
    for (std::size_t i = first; i < first + 4; ++i) {
        key += c_number_text(row[i]) + ",";
    }
    return key;
}

// Must build the same shape as recorded_settings_key, since the two are compared as text. Settings
// that differ only beyond the written decimals therefore count as the same.
std::string settings_key(const EnhanceSettings& settings) {
    std::string key;
    for (const std::string& field : settings_fields(settings)) {
        key += field + ",";
    }
    return key;
}

// Makes one spelling of a path whatever folder the program was started from. It works on the text
// alone and resolves no links; if the absolute path cannot be had, the given one is normalized
// instead.
fs::path manifest_path_of(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

namespace {

// What libraries print about a file has no bound of its own; a row keeps the start of it.
constexpr std::size_t MAX_TEXT_BYTES = 16 * 1024;

std::string capped(const std::string& text) {
    return text.size() <= MAX_TEXT_BYTES ? text : text.substr(0, MAX_TEXT_BYTES) + " [...]";
}

}  // namespace

std::vector<std::string> manifest_fields(const FileResult& result,
                                         const EnhanceSettings& settings) {
    // An output that was never made stays an empty field, which done_before skips.
    std::vector<std::string> fields = {
        manifest_path_of(result.source).string(),
        result.output.empty() ? std::string() : manifest_path_of(result.output).string(),
        status_name(result.status),
        capped(result.reason),
    };
    for (std::string& field : settings_fields(settings)) {
        fields.push_back(std::move(field));
    }
    // Width and height are written together or not at all, so a half-known size leaves both fields
    // empty.
    const bool has_size = result.width > 0 && result.height > 0;
    fields.push_back(has_size ? std::to_string(result.width) : std::string());
    fields.push_back(has_size ? std::to_string(result.height) : std::string());
    fields.push_back(fixed(result.seconds, 3));
    return fields;
}

namespace {

// An earlier version's manifest keeps its header; a new or empty file gets this version's.
std::vector<std::string> header_of(const fs::path& path) {
    const std::vector<std::vector<std::string>> rows = read_csv_rows(path, 1);
    return !rows.empty() && is_known_header(rows[0]) ? rows[0] : manifest_columns();
}

}  // namespace

bool has_overlong_line(const fs::path& path) {
    bool damaged = false;
    // The limit is the largest size_t, so the whole file is read; the rows are dropped and only
    // the damage flag matters.
    read_csv_rows(path, static_cast<std::size_t>(-1), &damaged);
    return damaged;
}

// The initializers feed each other: file_ needs columns_, and damaged_ needs file_. Members are
// initialized in the order the class declares them, so that order must stay the same.
ManifestWriter::ManifestWriter(const fs::path& path, RunIdentity run)
    : run_(std::move(run)),
      path_(path),
      columns_(header_of(path)),
      file_(path, columns_),
      damaged_(file_.is_open() && has_overlong_line(path)) {}

// An output is on disk before its row is written; its row must be too before its worker takes
// the next file, or a machine going down could leave outputs that no manifest lists.
bool ManifestWriter::append(const FileResult& result, const EnhanceSettings& settings,
                            RowSync when) {
    std::vector<std::string> fields = manifest_fields(result, settings);
    // A row must be as wide as its file's header, or read_manifest drops it: 11 columns get
    // nothing more, 14 get the run's three fields, and 15 get "sent" as well.
    if (columns_.size() > file_columns().size()) {
        fields.insert(fields.end(), {run_.id, run_.started, run_.version});
    }
    if (columns_.size() > run_columns().size()) {
        fields.push_back(result.sent);
    }
    return file_.append_row(fields, when);
}

// Walks the text once, inside or outside quotes. The text a,"b ""c""",d gives the three fields a,
// b "c" and d; commas and line breaks within quotes belong to the field.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false;
    bool row_started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                in_quotes = false;
            }
            continue;
        }
        // Tells a last row without a line break from the end of a text that closed its last row,
        // which must not add an empty one.
        row_started = true;
        if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            row.push_back(std::exchange(field, {}));
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            row.push_back(std::exchange(field, {}));
            rows.push_back(std::exchange(row, {}));
            row_started = false;
        } else {
            field += c;
        }
    }
    // A last row without a line break still counts, unless a quote was left open.
    if (row_started && !in_quotes) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Appends to `record` the bytes of `chunk` up to the end of the record under way, quotes
// followed; returns where that record ended in `chunk`, or npos if it goes on.
std::size_t take_record(const char* chunk, std::size_t size, std::size_t from, bool& in_quotes,
                        std::string& record) {
    // The caller keeps in_quotes and record between chunks, so a record may span several. With
    // "ab\ncd" the first call appends "ab\n" and returns 3; the next, from 3, appends "cd" and
    // returns npos.
    for (std::size_t i = from; i < size; ++i) {
        const char c = chunk[i];
        if (c == '"') {
            in_quotes = !in_quotes;  // a doubled quote flips twice
        } else if (c == '\n' && !in_quotes) {
            record.append(chunk + from, i + 1 - from);
            return i + 1;
        }
    }
    record.append(chunk + from, size - from);
    return std::string::npos;
}

}  // namespace

std::vector<std::vector<std::string>> read_csv_rows(const fs::path& path, std::size_t most,
                                                    bool* damaged) {
    std::vector<std::vector<std::string>> rows;
    if (!not_a_regular_file(path).empty()) {
        return rows;
    }
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a named pipe
    // since the check above.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return rows;
    }
    char chunk[64 * 1024];
    std::string record;
    bool in_quotes = false;
    for (ssize_t got; rows.size() < most && (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        const auto size = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at < size && rows.size() < most;) {
            at = take_record(chunk, size, at, in_quotes, record);
            // Tested on unfinished records too: a quote left open would otherwise gather the rest
            // of the file into one record. Rows read before it are still returned.
            if (record.size() > MAX_ROW_BYTES) {
                if (damaged != nullptr) {
                    *damaged = true;
                }
                ::close(fd);
                return rows;  // no run writes such a row: what follows is damage
            }
            if (at == std::string::npos) {
                break;
            }
            // Records are cut at '\n' only, while parse_csv also ends a row at a lone '\r', so one
            // record can give several rows and the result can exceed `most`.
            for (std::vector<std::string>& row : parse_csv(record)) {
                rows.push_back(std::move(row));
            }
            record.clear();
        }
    }
    ::close(fd);
    // What is left is a last row without a line break, or nothing. One that ends inside quotes was
    // cut short and is left out.
    if (rows.size() < most && !in_quotes) {
        for (std::vector<std::string>& row : parse_csv(record)) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<ManifestEntry> read_manifest(const fs::path& path) {
    const std::vector<std::vector<std::string>> rows = read_csv_rows(path);
    std::vector<ManifestEntry> entries;
    if (rows.empty() || !is_known_header(rows[0])) {
        return entries;
    }
    const std::size_t columns = rows[0].size();
    const bool has_sent = columns == manifest_columns().size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        // A row cut short or run together with another has the wrong width; it is passed over and
        // the rows after it still count.
        if (row.size() != columns) {
            continue;
        }
        const bool has_run = columns >= run_columns().size();
        const std::size_t run_at = file_columns().size();
        entries.push_back({row[0], row[1], row[2], recorded_settings_key(row, 4),
                           has_sent ? row.back() : std::string(),
                           has_run ? row[run_at] : std::string(),
                           has_run ? row[run_at + 1] : std::string()});
    }
    return entries;
}

// Looks in the folder itself, not below it, and in no set order. A folder that cannot be read
// gives an empty list; an error midway keeps those found so far.
std::vector<fs::path> manifests_in(const fs::path& folder) {
    std::vector<fs::path> manifests;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (is_manifest_name(it->path())) {
            manifests.push_back(it->path());
        }
    }
    return manifests;
}

std::map<fs::path, fs::path> done_before(const std::vector<fs::path>& manifests,
                                         const EnhanceSettings& settings) {
    const std::string key = settings_key(settings);
    std::map<fs::path, fs::path> outputs;
    for (const fs::path& manifest : manifests) {
        for (const ManifestEntry& entry : read_manifest(manifest)) {
            std::error_code error;
            // "done earlier" rows do not count, nor do outputs that have since gone or cannot be
            // examined.
            if (entry.status == "done" && entry.settings == key && !entry.output.empty() &&
                fs::is_regular_file(entry.output, error)) {
                // A later row replaces an earlier one for the same source, so within a manifest
                // the newest output still on disk wins; between manifests, the order of the list
                // decides.
                outputs[entry.source] = entry.output;
            }
        }
    }
    return outputs;
}

}  // namespace nivelux
