/*
 * Runs the common enhancement with its restoration step redirected into buffers that outlive the
 * call, so this class adds reuse without restating the steps.
 */
#include "pipeline/enhancement_workspace.h"

#include "enhance/restoration_workspace.h"
#include "pipeline/enhancement.h"
#include "pipeline/image_operations.h"

namespace nivelux {

EnhancementWorkspace::EnhancementWorkspace()
    : restoration_(std::make_unique<RestorationWorkspace>(FftPlanning::measured)) {}

// Defined here, where RestorationWorkspace is a complete type, as the unique_ptr's deleter
// requires.
EnhancementWorkspace::~EnhancementWorkspace() = default;

cv::Mat EnhancementWorkspace::enhance_for_saving(const cv::Mat& photo,
                                                 const EnhanceSettings& settings,
                                                 FftPlanning planning) {
    ImageOperations operations;
    // Only `restore` is replaced; `clahe` keeps its default. The lambda borrows this object.
    operations.restore = [this, planning](const cv::Mat& image, double p, double q, double K) {
        return restoration_->restore(image, p, q, K, planning);
    };
    return nivelux::enhance_for_saving(photo, settings, operations);
}

void EnhancementWorkspace::clear() {
    restoration_->clear();
}

}  // namespace nivelux
