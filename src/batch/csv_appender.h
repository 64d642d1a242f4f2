#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace nivelux {

// One CSV line (RFC 4180) with its CRLF: fields holding commas, quotes or line breaks are quoted,
// with their quotes doubled.
std::string csv_line(const std::vector<std::string>& fields);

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

    bool is_open() const { return file_ != nullptr; }
    // Threads may append at once. Each row is written whole under a lock, and synced to disk
    // outside it, so that no thread waits for another's sync.
    void append_row(const std::vector<std::string>& fields);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace nivelux
