/*
 * Formats rows as CSV and appends them to a file. Opening trims an unfinished tail and then writes
 * the header if nothing is left, through the same append_row as later rows. When the file cannot
 * be opened, file_ stays null and appending does nothing.
 */
#include "batch/csv_appender.h"

#include <unistd.h>

namespace nivelux {

namespace {

std::string quoted(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string text = "\"";
    for (const char c : field) {
        text += c;
        if (c == '"') {
            text += '"';
        }
    }
    return text + "\"";
}

// A run cut off mid-row leaves a torn last row, perhaps inside quotes; it goes, so that it
// cannot swallow the rows appended after it.
void drop_torn_row(std::FILE* file) {
    // Scans back to the last line feed: in "a,b\r\nc,d" end is 8 and kept stops at 5, just past
    // the feed. With no feed at all kept reaches 0.
    const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : 0;
    long kept = end;
    while (kept > 0) {
        std::fseek(file, kept - 1, SEEK_SET);
        if (std::fgetc(file) == '\n') {
            break;
        }
        --kept;
    }
    if (kept < end && ::ftruncate(::fileno(file), kept) == 0) {
        std::fseek(file, 0, SEEK_END);
    }
}

}  // namespace

std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        line += quoted(fields[i]);
    }
    return line + "\r\n";
}

CsvAppender::CsvAppender(const std::filesystem::path& path, const std::vector<std::string>& header)
    : file_(std::fopen(path.c_str(), "a+")) {
    if (file_ == nullptr) {
        return;
    }
    drop_torn_row(file_);
    // Reading a whole last row's feed leaves the position at the end, and a cut is followed by a
    // seek there, so zero means an empty file.
    if (std::ftell(file_) == 0) {
        append_row(header);
    }
}

CsvAppender::~CsvAppender() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void CsvAppender::append_row(const std::vector<std::string>& fields) {
    if (file_ == nullptr) {
        return;
    }
    const std::string line = csv_line(fields);
    {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), file_);
        // Hands the row from stdio's buffer to the kernel; fdatasync would not cover it otherwise.
        std::fflush(file_);
    }
    ::fdatasync(::fileno(file_));
}

}  // namespace nivelux
