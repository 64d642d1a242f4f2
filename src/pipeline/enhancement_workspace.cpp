/*
 * Enhances photos with resources kept between calls: it plugs its own restoration workspace and
 * row workers into an ImageOperations and hands that to the free enhance_for_saving, so the steps
 * and checks stay the same.
 */
#include "pipeline/enhancement_workspace.h"

#include "enhance/apply_clahe_color.h"
#include "enhance/restoration_workspace.h"
#include "enhance/row_workers.h"
#include "enhance/usable_cores.h"
#include "pipeline/enhancement.h"
#include "pipeline/image_operations.h"

namespace nivelux {

EnhancementWorkspace::EnhancementWorkspace() : EnhancementWorkspace(usable_cores()) {}

// The restoration refers to the workers, so workers_ must stay declared first in the class: it is
// then built before the restoration and destroyed after it.
EnhancementWorkspace::EnhancementWorkspace(int threads)
    : workers_(std::make_unique<RowWorkers>(threads)),
      restoration_(std::make_unique<RestorationWorkspace>(FftPlanning::measured, *workers_)) {}

// Defined here because the header only forward-declares the types that the unique_ptrs delete.
EnhancementWorkspace::~EnhancementWorkspace() = default;

cv::Mat EnhancementWorkspace::enhance_for_saving(const cv::Mat& photo,
                                                 const EnhanceSettings& settings,
                                                 FftPlanning planning) {
    ImageOperations operations;
    operations.restore = [this, planning](const cv::Mat& image, double p, double q, double K) {
        return restoration_->restore(image, p, q, K, planning);
    };
    operations.clahe = [this](const cv::Mat& image, double clip, cv::Size grid) {
        return apply_clahe_color(image, clip, grid, *workers_);
    };
    operations.row_workers = workers_.get();
    // Qualified, as the plain name would find this member instead of the free function.
    return nivelux::enhance_for_saving(photo, settings, operations);
}

// Drops the restoration's buffers only; the workers and their width stay.
void EnhancementWorkspace::clear() {
    restoration_->clear();
}

int EnhancementWorkspace::threads() const {
    return workers_->width();
}

void EnhancementWorkspace::set_threads(int threads) {
    workers_->set_width(threads);
}

int EnhancementWorkspace::helpers_started() const {
    return workers_->helpers_started();
}

}  // namespace nivelux
