#pragma once

#include <opencv2/core.hpp>

#include "enhance/apply_clahe_color.h"
#include "enhance/restoration_workspace.h"
#include "enhance/row_workers.h"

namespace nivelux {

// The expected pictures of a test that starts nivelux-batch, worked out on the test's own thread
// alone. ThreadSanitizer no longer sees the mutexes of a thread that has started a process with
// QProcess's vfork-like spawn (see scripts/test.sh), so helper threads woken through a mutex
// after that would look raced on. The results are those of restore_image_frequency_domain and
// apply_clahe_color, which spread the same rows over more threads.
inline cv::Mat restored_on_this_thread(const cv::Mat& image, double p, double q, double K) {
    RowWorkers this_thread(1);
    return RestorationWorkspace(FftPlanning::quick, this_thread).restore(image, p, q, K);
}

inline cv::Mat clahe_on_this_thread(const cv::Mat& image, double clip) {
    RowWorkers this_thread(1);
    return apply_clahe_color(image, clip, cv::Size(8, 8), this_thread);
}

}  // namespace nivelux
