#include "app/results_on_screen.h"

#include <QLabel>
#include <vector>

#include "app/window_jobs.h"
#include "view/image_canvas.h"

namespace nivelux {

ResultsOnScreen::ResultsOnScreen(ImageCanvas& canvas, QLabel& hint, WindowJobs& jobs,
                                 QObject* parent)
    : QObject(parent), canvas_(canvas), hint_(hint), jobs_(jobs) {}

void ResultsOnScreen::take_restoration(const Restoration& result) {
    // The pictures replaced are freed off this thread: the deferred release holds them past the
    // photo that held them.
    std::vector<cv::Mat> replaced = {shown_.source, shown_.restored, shown_.clahe};
    if (shown_.photo != result.photo) {
        const DecodedImage& before = shown_.photo->pictures;
        replaced.push_back(before.image);
        replaced.insert(replaced.end(), before.further_frames.begin(), before.further_frames.end());
    }
    shown_ = {result.path,   result.settings,
              result.source, result.restored,
              cv::Mat(),     result.photo ? result.photo : std::make_shared<const OpenedPhoto>()};
    jobs_.release(std::move(replaced));
}

void ResultsOnScreen::show(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb,
                           const cv::Mat& clahe_rgb, bool first) {
    std::vector<cv::Mat> replaced = {canvas_.orig_image, canvas_.proc_image, canvas_.clahe_image};
    canvas_.show_images(orig_rgb, proc_rgb, clahe_rgb, first);
    hint_.hide();
    jobs_.release(std::move(replaced));
}

bool ResultsOnScreen::take_clahe(const ClaheResult& result) {
    if (shown_.restored.empty() || result.restored.data != shown_.restored.data) {
        return false;
    }
    jobs_.release({shown_.clahe});
    shown_.clahe = result.clahe;
    shown_.settings.clahe_clip = result.clip;
    return true;
}

void ResultsOnScreen::show_clahe(const cv::Mat& clahe_rgb) {
    std::vector<cv::Mat> replaced = {canvas_.clahe_image};
    canvas_.clahe_image = clahe_rgb;
    canvas_.view_mode = ViewMode::clahe;
    canvas_._update_canvas();
    jobs_.release(std::move(replaced));
}

}  // namespace nivelux
