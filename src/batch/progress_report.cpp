#include "batch/progress_report.h"

#include <algorithm>
#include <cmath>

namespace nivelux {

namespace {

constexpr int BAR_WIDTH = 30;
constexpr std::size_t SKIPPED_LISTED = 10;

}  // namespace

std::string format_duration(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

ProgressReport::ProgressReport(std::FILE* out, bool terminal, std::size_t total)
    : out_(out), terminal_(terminal), total_(total) {}

void ProgressReport::add(const FileResult& result) {
    const bool done = result.status == FileResult::Status::done;
    if (done) {
        ++done_;
        megapixels_ += result.megapixels;
    } else {
        failures_.push_back(result);
    }
    if (terminal_) {
        // A terminal shows failures only, above the bar; the bar counts the rest.
        if (!done) {
            clear_bar();
            std::fprintf(out_, "failed %s: %s\n", result.source.c_str(), result.reason.c_str());
        }
        redraw();
    } else if (done) {
        std::fprintf(out_, "done %s -> %s\n", result.source.c_str(), result.output.c_str());
    } else {
        std::fprintf(out_, "failed %s: %s\n", result.source.c_str(), result.reason.c_str());
    }
    std::fflush(out_);
}

void ProgressReport::redraw() {
    if (!terminal_) {
        return;
    }
    std::fprintf(out_, "\r%s\x1b[K", bar_line().c_str());
    std::fflush(out_);
    bar_shown_ = true;
}

void ProgressReport::clear_bar() {
    if (bar_shown_) {
        std::fprintf(out_, "\r\x1b[K");
        bar_shown_ = false;
    }
}

double ProgressReport::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string ProgressReport::bar_line() const {
    const std::size_t settled = done_ + failures_.size();
    const int filled = total_ == 0 ? BAR_WIDTH : static_cast<int>(BAR_WIDTH * settled / total_);
    std::string line(1, '[');
    line.append(filled, '#');
    line.append(BAR_WIDTH - filled, '-');
    line += "] " + std::to_string(settled) + "/" + std::to_string(total_);
    const double seconds = elapsed_seconds();
    if (settled > 0 && seconds > 0) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "  %.1f MP/s", megapixels_ / seconds);
        line += rate;
        line += "  " + format_duration(seconds / settled * (total_ - settled)) + " left";
    }
    return line;
}

void ProgressReport::summary(const std::vector<std::filesystem::path>& skipped, bool interrupted) {
    clear_bar();
    const std::size_t settled = done_ + failures_.size();
    std::fprintf(out_, "Done: %zu, failed: %zu, skipped: %zu", done_, failures_.size(),
                 skipped.size());
    if (interrupted) {
        std::fprintf(out_, ", not processed (interrupted): %zu", total_ - settled);
    }
    const double seconds = elapsed_seconds();
    std::fprintf(out_, " in %s (%.1f MP/s)\n", format_duration(seconds).c_str(),
                 seconds > 0 ? megapixels_ / seconds : 0.0);
    if (!failures_.empty()) {
        std::fprintf(out_, "Failed:\n");
        for (const FileResult& failure : failures_) {
            std::fprintf(out_, "  %s: %s\n", failure.source.c_str(), failure.reason.c_str());
        }
    }
    if (!skipped.empty()) {
        std::fprintf(out_, "Skipped (not a .jpg, .jpeg, .png, .bmp, .tif or .tiff file):\n");
        for (std::size_t i = 0; i < skipped.size() && i < SKIPPED_LISTED; ++i) {
            std::fprintf(out_, "  %s\n", skipped[i].c_str());
        }
        if (skipped.size() > SKIPPED_LISTED) {
            std::fprintf(out_, "  and %zu more\n", skipped.size() - SKIPPED_LISTED);
        }
    }
    std::fflush(out_);
}

}  // namespace nivelux
