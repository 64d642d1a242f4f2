#pragma once

#include <QObject>

#include <opencv2/core.hpp>

#include "app/shown_pictures.h"

class QLabel;

namespace nivelux {

class ImageCanvas;
class WindowJobs;
struct ClaheResult;
struct Restoration;

// Puts the jobs' results on screen and keeps what made them: a restoration replaces the view's
// three versions and the record of the pictures shown (their photo, settings and BGR versions,
// from which CLAHE and Save start); a CLAHE joins them only while the restoration it enhanced is
// still the one shown. What a result replaces is freed off the user-interface thread.
class ResultsOnScreen : public QObject {
    Q_OBJECT

public:
    // Shows in `canvas`, hides `hint` once a first picture is in and frees through `jobs`; all of
    // them belong to the window, as this does (`parent`).
    ResultsOnScreen(ImageCanvas& canvas, QLabel& hint, WindowJobs& jobs, QObject* parent);

    const ShownPictures& shown() const { return shown_; }

    // Records `result` as the pictures shown; show() then puts its RGB versions on screen.
    void take_restoration(const Restoration& result);
    // The view's show_images, `first` fitting the pictures to the view.
    void show(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb, const cv::Mat& clahe_rgb,
              bool first);
    // Records `result` with the pictures shown, unless they are no longer the ones it enhanced
    // (a restoration that started later may have ended first): whether it was taken.
    bool take_clahe(const ClaheResult& result);
    // Shows `clahe_rgb` as the CLAHE version, zoom and pan as they are.
    void show_clahe(const cv::Mat& clahe_rgb);

private:
    ImageCanvas& canvas_;
    QLabel& hint_;
    WindowJobs& jobs_;
    ShownPictures shown_;
};

}  // namespace nivelux
