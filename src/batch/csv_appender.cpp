#include "batch/csv_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/error_text.h"
#include "system/special_file.h"
#include "system/write_all.h"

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

// For the tests alone: NIVELUX_TEST_FULL_AT_ROW=N makes the N-th row this process appends, to
// any file, stop half-way as on a disk that has just filled, so that the tests can make a
// manifest or a journal fail at every point of a run.
bool disk_fills_now() {
    static const char* const row = std::getenv("NIVELUX_TEST_FULL_AT_ROW");
    static std::atomic<int> rows{0};
    return row != nullptr && ++rows == std::atoi(row);
}

// Where the last complete line of the file ends, looking back no further than a row can be long;
// -1 when a longer stretch without a line break ends the file: a damaged file.
off_t end_of_last_line(int fd, off_t size) {
    char buffer[4096];
    const off_t lowest = size > static_cast<off_t>(MAX_ROW_BYTES) ? size - MAX_ROW_BYTES : 0;
    for (off_t end = size; end > lowest;) {
        const off_t start = std::max(lowest, end - static_cast<off_t>(sizeof buffer));
        const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(end - start), start);
        if (got <= 0) {
            return -1;
        }
        for (ssize_t i = got; i > 0; --i) {
            if (buffer[i - 1] == '\n') {
                return start + i;
            }
        }
        end = start;
    }
    return lowest == 0 ? 0 : -1;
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

std::string not_a_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return path.string() + " is a folder, not a regular file";
    }
    const std::string kind = special_file_kind(path);
    return kind.empty() ? kind : path.string() + " is " + kind + ", not a regular file";
}

CsvAppender::CsvAppender(const std::filesystem::path& path, const std::vector<std::string>& header)
    : path_(path) {
    // Its type is told before it is opened: opening a FIFO waits for a writer, reading a device
    // never ends. O_NONBLOCK keeps the open from waiting should it change meanwhile.
    if (const std::string kind = not_a_regular_file(path); !kind.empty()) {
        problem_ = kind;
        return;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
        fail("could not open", errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        problem_ = path.string() + " is not a regular file";
        return;
    }
    const off_t kept = end_of_last_line(fd_, status.st_size);
    if (kept < 0) {
        problem_ = path.string() + " is damaged: its last line is longer than any row a run writes";
        return;
    }
    if (kept < status.st_size && ::ftruncate(fd_, kept) != 0) {
        fail("could not write", errno);
        return;
    }
    if (kept == 0) {
        append_row(header);
    }
}

CsvAppender::~CsvAppender() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CsvAppender::fail(const std::string& what, int error) {
    problem_ = what + " " + path_.string() + ": " + error_text(error);
    return false;
}

std::string CsvAppender::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

bool CsvAppender::append_row(const std::vector<std::string>& fields, RowSync when) {
    const std::string line = csv_line(fields);
    unsigned long row = 0;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || !problem_.empty()) {
            return false;
        }
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            return fail("could not write", errno);
        }
        // Its folder removed, the file has no name left that a later run could read it by.
        if (status.st_nlink == 0) {
            problem_ = path_.string() + " was deleted while the run was writing it";
            return false;
        }
        const bool full = disk_fills_now();
        if (full) {
            [[maybe_unused]] const ssize_t half = ::write(fd_, line.data(), line.size() / 2);
            errno = ENOSPC;
        }
        if (full || !write_all(fd_, line)) {
            const int error = errno;
            // A full disk may take part of the row: that part goes, so that no torn row is left.
            if (::ftruncate(fd_, status.st_size) != 0) {
                // The next run takes a torn last row back (see the constructor).
            }
            return fail("could not write", error);
        }
        row = ++rows_written_;
    }
    return when == RowSync::later || sync_through(row);
}

bool CsvAppender::sync() {
    unsigned long written = 0;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || !problem_.empty()) {
            return false;
        }
        written = rows_written_;
    }
    return sync_through(written);
}

// The rows written by the time the sync starts all go with it.
bool CsvAppender::sync_through(unsigned long row) {
    std::lock_guard sync_lock(sync_mutex_);
    if (synced_through_ >= row) {
        std::lock_guard lock(mutex_);
        return problem_.empty();
    }
    unsigned long written = 0;
    {
        std::lock_guard lock(mutex_);
        written = rows_written_;
    }
    if (::fdatasync(fd_) != 0) {
        const int error = errno;
        std::lock_guard lock(mutex_);
        return fail("could not write", error);
    }
    synced_through_ = written;
    return true;
}

}  // namespace nivelux
