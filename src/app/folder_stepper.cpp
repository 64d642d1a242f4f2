/*
 * Turns a step request into a search by the window's jobs, and the search's result into a status
 * message and an open.
 */
#include "app/folder_stepper.h"

#include <QStatusBar>

#include "app/folder_photos.h"
#include "app/status_text.h"
#include "app/widgets/status_bar.h"
#include "app/window_jobs.h"

namespace nivelux {

FolderStepper::FolderStepper(WindowJobs& jobs, QStatusBar& status,
                             std::function<void(const std::filesystem::path&)> open,
                             QObject* parent)
    : QObject(parent), jobs_(jobs), status_(status), open_(std::move(open)) {}

void FolderStepper::step(int steps) {
    // This also guards the dereference: current_ is empty until set_current() is called.
    if (can_step(steps)) {
        jobs_.find_photo(*current_, steps, photo_name_filters());
    }
}

void FolderStepper::arrived(int steps, const PhotoStep& step) {
    const QString said = step_text(steps, step.photo.has_value(), step.passed_over);
    if (said.isEmpty()) {
        status_.clearMessage();
    } else {
        status_.showMessage(said, StatusBar::kMessageMs);
    }
    // current_ doesn't move here; unless set_current() follows the open, the next step counts from
    // the same file.
    if (step.photo) {
        open_(*step.photo);
    }
}

}  // namespace nivelux
