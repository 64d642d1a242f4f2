#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/file_result.h"

namespace nivelux {

// What was left out of a run, for its summary.
struct SkippedFiles {
    std::vector<std::filesystem::path> other_types;  // found in folders, not images
    std::size_t earlier_outputs = 0;                 // pictures the program saved
    std::size_t done_before = 0;                     // --resume found them done
    std::size_t media_directories = 0;               // DICOMDIRs found in folders
};

// What the user sees. Each file's result is a line on `results` (standard output), so that a
// redirected run keeps a record; progress goes to `progress` (standard error): on a terminal a
// bar redrawn in place (count, rate, time left) that fits the terminal's width, then a summary.
class ProgressReport {
public:
    // `width` gives the terminal's width in columns now; by default it is asked of `progress`.
    ProgressReport(std::FILE* results, std::FILE* progress, bool terminal, std::size_t total,
                   std::function<int()> width = {});

    void add(const FileResult& result);
    void redraw();
    void summary(const SkippedFiles& skipped, bool interrupted);
    // The summary says that the run made the output folder, which the user did not make.
    void note_created_folder(const std::filesystem::path& folder) { created_folder_ = folder; }
    // Outputs are sent to this archive (HOST:PORT), as a result line then says.
    void note_send_target(std::string target) { send_target_ = std::move(target); }
    // The run stopped by itself before its last file, for `reason`: the summary counts the files
    // it never took, and says why.
    void note_stopped(std::string reason) { stopped_ = std::move(reason); }

    std::size_t failed() const { return failures_.size(); }
    // Outputs written, or written before, that the archive did not take.
    std::size_t unsent() const { return unsent_.size(); }

private:
    void clear_bar();
    double elapsed_seconds() const;

    std::FILE* results_;
    std::FILE* progress_;
    const bool terminal_;
    const std::size_t total_;
    const std::function<int()> width_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::size_t done_ = 0;
    double megapixels_ = 0;
    std::vector<FileResult> failures_;
    std::size_t warned_ = 0;  // files done or failed with a warning, a library's message among them
    bool bar_shown_ = false;
    std::filesystem::path created_folder_;
    std::string send_target_;
    std::string stopped_;
    std::vector<FileResult> unsent_;
};

// The bar for `settled` of `total` files after `seconds`, `done` of them enhanced with
// `megapixels` in all, in at most `width` - 1 columns (a line filling the last column wraps on
// some terminals). Rate and time left appear once a file has been enhanced: before, they could
// only read zero.
std::string bar_line(std::size_t settled, std::size_t total, std::size_t done, double megapixels,
                     double seconds, int width);

// Formats seconds as m:ss, or h:mm:ss from an hour on.
std::string format_duration(double seconds);

}  // namespace nivelux
