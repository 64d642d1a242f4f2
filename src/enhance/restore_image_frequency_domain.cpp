/*
 * Restores one photo through a workspace made for this call, so concurrent calls share no
 * workspace.
 */
#include "enhance/restore_image_frequency_domain.h"

#include "enhance/restoration_workspace.h"

namespace nivelux {

cv::Mat restore_image_frequency_domain(const cv::Mat& image, double p, double q, double K) {
    RestorationWorkspace workspace;
    return workspace.restore(image, p, q, K);
}

}  // namespace nivelux
