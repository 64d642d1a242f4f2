#include "batch/enhance_for_saving.h"

#include <opencv2/imgproc.hpp>

#include "enhance/apply_clahe_color.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {

cv::Mat enhance_for_saving(const cv::Mat& image, const EnhanceSettings& settings) {
    cv::Mat restored = restore_image_frequency_domain(image, settings.p, settings.q, settings.K);
    // The window's view keeps no alpha, so what it saves has three channels.
    if (restored.channels() == 4) {
        cv::cvtColor(restored, restored, cv::COLOR_BGRA2BGR);
    }
    if (!settings.clahe_clip) {
        return restored;
    }
    return apply_clahe_color(restored, *settings.clahe_clip, cv::Size(8, 8));
}

}  // namespace nivelux
