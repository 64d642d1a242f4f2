/*
 * Writes a line for each settled file to one stream, and a progress bar and closing summary to
 * another. add() erases the bar, updates the totals, prints the result and draws the bar again,
 * while summary() reports from the totals and lists that add() gathered. The bar's text is
 * computed by bar_line() from its arguments alone. No lock is taken here, so calls on one report
 * must not overlap.
 */
#include "batch/progress_report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "batch/walked_extensions.h"

namespace nivelux {

namespace {

constexpr int BAR_WIDTH = 30;
// With fewer cells than this the bar is left out and the text stands alone.
constexpr int NARROWEST_BAR = 5;
constexpr int FALLBACK_WIDTH = 80;
constexpr std::size_t SKIPPED_LISTED = 10;

// Asked at every redraw, so that the bar follows the terminal when it is resized.
int terminal_width(std::FILE* out) {
    winsize size{};
    // The call can succeed and still report zero columns, so that case takes the fallback too.
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return FALLBACK_WIDTH;
}

// The cast rounds down, so the bar is full only once everything has settled: 99 of 100 at width 30
// fills 29 cells. `settled` must not exceed `total`, or the count of dashes would turn negative.
// An empty run shows a full bar.
std::string bar(std::size_t settled, std::size_t total, int width) {
    const auto filled =
        total == 0 ? width : static_cast<int>(static_cast<double>(width) * settled / total);
    std::string text(1, '[');
    text.append(filled, '#');
    text.append(width - filled, '-');
    return text.append("] ");
}

// " (sent to HOST:PORT)" after a result whose output the archive took.
std::string sent_note(const FileResult& result, const std::string& target) {
    return result.sent == "sent" ? " (sent to " + target + ")" : std::string();
}

}  // namespace

std::string format_duration(double seconds) {
    // Rounding comes before the split into units, so 59.6 seconds gives "1:00" and not "0:60";
    // 3725 gives "1:02:05".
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

std::string bar_line(std::size_t settled, std::size_t total, std::size_t done, double megapixels,
                     double seconds, int width) {
    // One column stays free, as filling the last one can make a terminal wrap, and the next
    // carriage return would then miss the line's start.
    const auto columns = static_cast<std::size_t>(std::max(0, width - 1));
    const std::string count = std::to_string(settled) + "/" + std::to_string(total);
    std::string rate;
    if (done > 0 && seconds > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f MP/s  ", megapixels / seconds);
        // The time per finished photo, times the files left. With 4 done and 1 failed of 10 after
        // 20 seconds, that is 5 seconds times 5, "0:25 left". Failures shorten what is left but do
        // not count as finished work, and with none done there is no estimate.
        rate = text + format_duration(seconds / done * (total - settled)) + " left";
    }
    std::string line = count + rate;
    // The rate is the first thing to go on a narrow terminal.
    if (line.size() > columns) {
        line = count;
    }
    // The 3 covers the brackets and the space after them. At width 80 a text of 25 characters
    // leaves 51, which is cut to BAR_WIDTH. The arithmetic is signed because the room can be
    // negative.
    const int room = static_cast<int>(columns) - static_cast<int>(line.size()) - 3;
    if (room >= NARROWEST_BAR) {
        line = bar(settled, total, std::min(room, BAR_WIDTH)) + line;
    }
    return line.substr(0, columns);
}

ProgressReport::ProgressReport(std::FILE* results, std::FILE* progress, bool terminal,
                               std::size_t total, std::function<int()> width)
    : results_(results),
      progress_(progress),
      terminal_(terminal),
      total_(total),
      width_(width ? std::move(width) : [progress] { return terminal_width(progress); }) {}

void ProgressReport::add(const FileResult& result) {
    // Standard output may be the same terminal; the bar goes while the line is written.
    clear_bar();
    // A failed file's reason says it all; only the files that gave an output count as warned.
    if (!result.warning.empty() && result.status != FileResult::Status::failed) {
        ++warned_;
    }
    // Any other text is the reason the output was not sent, kept for the summary's list.
    if (!result.sent.empty() && result.sent != "sent") {
        unsent_.push_back(result);
    }
    const std::string sent = sent_note(result, send_target_);
    switch (result.status) {
        case FileResult::Status::done:
            ++done_;
            megapixels_ += result.megapixels;
            std::fprintf(results_, "done %s -> %s%s\n", result.source.c_str(),
                         result.output.c_str(), sent.c_str());
            break;
        case FileResult::Status::failed:
            failures_.push_back(result);
            std::fprintf(results_, "failed %s: %s\n", result.source.c_str(), result.reason.c_str());
            break;
        // These leave done_ and failures_ alone, so they do not advance the bar or enter the rate.
        case FileResult::Status::done_earlier:
        case FileResult::Status::not_an_image:
            std::fprintf(results_, "skipped %s: %s%s\n", result.source.c_str(),
                         result.reason.c_str(), sent.c_str());
            break;
    }
    if (result.status != FileResult::Status::failed && !result.warning.empty()) {
        std::fprintf(results_, "warning %s: %s\n", result.source.c_str(), result.warning.c_str());
    }
    // Flushed before the bar returns, so that on a shared terminal the result's line comes out
    // first.
    std::fflush(results_);
    redraw();
}

void ProgressReport::redraw() {
    if (!terminal_) {
        return;
    }
    const std::string line =
        bar_line(done_ + failures_.size(), total_, done_, megapixels_, elapsed_seconds(), width_());
    // Rewrites the line in place; the escape code erases what a longer earlier text left to the
    // right.
    std::fprintf(progress_, "\r%s\x1b[K", line.c_str());
    std::fflush(progress_);
    bar_shown_ = true;
}

void ProgressReport::clear_bar() {
    // Without a bar nothing is written, which keeps escape codes out of a progress stream that is
    // not a terminal.
    if (bar_shown_) {
        std::fprintf(progress_, "\r\x1b[K");
        std::fflush(progress_);
        bar_shown_ = false;
    }
}

double ProgressReport::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressReport::summary(const SkippedFiles& skipped, bool interrupted) {
    clear_bar();
    const std::size_t settled = done_ + failures_.size();
    // The skipped total comes from the caller's counts, not from the "skipped" lines add()
    // printed.
    std::fprintf(progress_, "Done: %zu, failed: %zu, skipped: %zu", done_, failures_.size(),
                 skipped.other_types.size() + skipped.earlier_outputs + skipped.done_before +
                     skipped.media_directories);
    if (warned_ > 0) {
        std::fprintf(progress_, ", with warnings: %zu", warned_);
    }
    if (!unsent_.empty()) {
        std::fprintf(progress_, ", not sent: %zu", unsent_.size());
    }
    // An interruption takes precedence over a stop in the label; the stop's reason still gets its
    // own line below.
    if (interrupted || !stopped_.empty()) {
        std::fprintf(progress_, ", not processed (%s): %zu",
                     interrupted ? "interrupted" : "stopped", total_ - settled);
    }
    const double seconds = elapsed_seconds();
    std::fprintf(progress_, " in %s (%.1f MP/s)", format_duration(seconds).c_str(),
                 seconds > 0 ? megapixels_ / seconds : 0.0);
    if (!created_folder_.empty()) {
        std::fprintf(progress_, "; created %s", created_folder_.c_str());
    }
    std::fputc('\n', progress_);
    if (!stopped_.empty()) {
        std::fprintf(progress_, "Stopped: %s\n", stopped_.c_str());
    }
    if (!failures_.empty()) {
        std::fprintf(progress_, "Failed:\n");
        for (const FileResult& failure : failures_) {
            std::fprintf(progress_, "  %s: %s\n", failure.source.c_str(), failure.reason.c_str());
        }
    }
    if (!unsent_.empty()) {
        std::fprintf(progress_, "Not sent to %s (kept, sent by --resume):\n", send_target_.c_str());
        for (const FileResult& result : unsent_) {
            std::fprintf(progress_, "  %s: %s\n", result.output.c_str(), result.sent.c_str());
        }
    }
    if (skipped.done_before > 0) {
        std::fprintf(progress_, "Skipped, done by an earlier run with the same settings: %zu\n",
                     skipped.done_before);
    }
    if (skipped.earlier_outputs > 0) {
        std::fprintf(progress_, "Passed over %zu picture%s saved by Nivelux\n",
                     skipped.earlier_outputs, skipped.earlier_outputs == 1 ? "" : "s");
    }
    if (skipped.media_directories > 0) {
        std::fprintf(progress_, "Skipped, DICOM media directories (DICOMDIR): %zu\n",
                     skipped.media_directories);
    }
    const std::vector<std::filesystem::path>& others = skipped.other_types;
    if (!others.empty()) {
        std::fprintf(progress_, "Skipped (%s):\n", not_walked_reason().c_str());
        // With 13 such files, ten are listed and the line after them says "and 3 more".
        for (std::size_t i = 0; i < others.size() && i < SKIPPED_LISTED; ++i) {
            std::fprintf(progress_, "  %s\n", others[i].c_str());
        }
        if (others.size() > SKIPPED_LISTED) {
            std::fprintf(progress_, "  and %zu more\n", others.size() - SKIPPED_LISTED);
        }
    }
    std::fflush(progress_);
}

}  // namespace nivelux
