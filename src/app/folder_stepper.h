#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/next_photo.h"

class QStatusBar;

namespace nivelux {

class WindowJobs;

// Page Down and Page Up: from the file the last open tried, the photo some steps further in its
// folder, in the open dialog's order. Every extension the program reads is visited and its own
// outputs are passed over; `jobs` look on a worker, the status bar counts what was passed over
// or says that an end was reached, and `open` opens the photo found with the settings as they
// are.
class FolderStepper : public QObject {
    Q_OBJECT

public:
    FolderStepper(WindowJobs& jobs, QStatusBar& status,
                  std::function<void(const std::filesystem::path&)> open, QObject* parent);

    // The file the last open tried, image or not: where the next step counts from, so that a
    // file there that is no image is still stepped past.
    void set_current(const std::filesystem::path& path) { current_ = path; }
    // Whether there is a step to take: a file tried before and a count other than 0.
    bool can_step(int steps) const { return current_.has_value() && steps != 0; }
    // Looks for the photo `steps` places after the current file (before it for a negative count).
    void step(int steps);
    // Where a step ended, `steps` as asked.
    void arrived(int steps, const PhotoStep& step);

private:
    WindowJobs& jobs_;
    QStatusBar& status_;
    std::function<void(const std::filesystem::path&)> open_;
    std::optional<std::filesystem::path> current_;
};

}  // namespace nivelux
