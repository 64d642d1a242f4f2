#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace nivelux {

// No row a run writes comes near this (its paths and its capped texts together): a line longer
// than this is no row but a damaged file, which is never read into memory whole.
inline constexpr std::size_t MAX_ROW_BYTES = 1 << 20;

// One CSV line (RFC 4180) with its CRLF: fields holding commas, quotes or line breaks are quoted,
// with their quotes doubled.
std::string csv_line(const std::vector<std::string>& fields);

// Why `path` cannot be a file that rows are kept in: it is a FIFO, a device, a socket or a
// folder. Told from its type alone, without opening it; empty when it is a regular file or none.
std::string not_a_regular_file(const std::filesystem::path& path);

// When a row appended must be on disk: before append_row returns, or by the next sync() (a row
// that something else on disk already records, so that a run cut off before that sync loses
// nothing by losing it).
enum class RowSync { now, later };

// A CSV file that rows are appended to, each on disk before append_row returns (or by sync(), as
// asked), so that a run cut off at any moment leaves every row it appended.
class CsvAppender {
public:
    // Appends to `path`, writing `header` first if the file is new or empty. A torn last row, left
    // by a run cut off while writing it, goes first, so that it cannot swallow the rows after it.
    CsvAppender(const std::filesystem::path& path, const std::vector<std::string>& header);
    ~CsvAppender();
    CsvAppender(const CsvAppender&) = delete;
    CsvAppender& operator=(const CsvAppender&) = delete;

    bool is_open() const { return fd_ >= 0 && problem_.empty(); }
    // Threads may append at once. Each row is written whole under a lock, and synced to disk
    // outside it, so that no thread waits for another's row to be written. One sync covers every
    // row written before it started: a thread whose row another's sync took along returns
    // without one of its own, so that workers finishing together pay one sync between them.
    // False when the row may not be on disk: a row that could not be written whole is taken
    // back, so that no torn row is left, and no row is appended after it. A file that lost its
    // name (its folder removed) takes none.
    bool append_row(const std::vector<std::string>& fields, RowSync when = RowSync::now);
    // Puts every row appended so far on disk; false, with the problem, when it could not.
    bool sync();
    // Why the file could not be opened or the last row could not be appended: "could not write
    // PATH: No space left on device"; empty while every row is on disk.
    std::string problem() const;

private:
    bool fail(const std::string& what, int error);
    bool sync_through(unsigned long row);

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string problem_;
    unsigned long rows_written_ = 0;  // under mutex_
    // Held by the thread that syncs; the rows on disk are those up to synced_through_.
    std::mutex sync_mutex_;
    unsigned long synced_through_ = 0;  // under sync_mutex_
};

}  // namespace nivelux
