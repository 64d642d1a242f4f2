#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_run.h"

namespace nivelux {

// What the user sees on standard error: on a terminal a progress bar redrawn in place (count,
// rate, time left) with failures printed above it; otherwise one plain line per file, which
// suits log files. Ends with a summary.
class ProgressReport {
public:
    ProgressReport(std::FILE* out, bool terminal, std::size_t total);

    void add(const FileResult& result);
    void redraw();
    void summary(const std::vector<std::filesystem::path>& skipped, bool interrupted);

    std::size_t failed() const { return failures_.size(); }

private:
    void clear_bar();
    std::string bar_line() const;
    double elapsed_seconds() const;

    std::FILE* out_;
    const bool terminal_;
    const std::size_t total_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::size_t done_ = 0;
    double megapixels_ = 0;
    std::vector<FileResult> failures_;
    bool bar_shown_ = false;
};

// Formats seconds as m:ss, or h:mm:ss from an hour on.
std::string format_duration(double seconds);

}  // namespace nivelux
