#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

class RestorationWorkspace;

// Enhances photo after photo on one thread as enhance_for_saving does, keeping the restoration's
// plane and filter for the next photo of the same size and settings. Its transform plans are
// measured: a folder of photos repays the seconds that measuring them for a size takes.
//
// Not for several threads at once: give each thread its own.
class EnhancementWorkspace {
public:
    EnhancementWorkspace();
    ~EnhancementWorkspace();
    EnhancementWorkspace(const EnhancementWorkspace&) = delete;
    EnhancementWorkspace& operator=(const EnhancementWorkspace&) = delete;

    // enhance_for_saving(photo, settings) with the restoration's kept buffers; throws as it does.
    cv::Mat enhance_for_saving(const cv::Mat& photo, const EnhanceSettings& settings);

    // Hands back what is kept for the next photo.
    void clear();

private:
    std::unique_ptr<RestorationWorkspace> restoration_;
};

}  // namespace nivelux
