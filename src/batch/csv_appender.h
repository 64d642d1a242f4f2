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

// A CSV file that rows are appended to, each on disk before append_row returns, so that a run cut
// off at any moment leaves every row it appended.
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
    // outside it, so that no thread waits for another's sync. False when the row may not be on
    // disk: a row that could not be written whole is taken back, so that no torn row is left,
    // and no row is appended after it. A file that lost its name (its folder removed) takes none.
    bool append_row(const std::vector<std::string>& fields);
    // Why the file could not be opened or the last row could not be appended: "could not write
    // PATH: No space left on device"; empty while every row is on disk.
    std::string problem() const;

private:
    bool fail(const std::string& what, int error);

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string problem_;
};

}  // namespace nivelux
