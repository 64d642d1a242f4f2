#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "enhance/fft_planning.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

class RestorationWorkspace;
class RowWorkers;

// Enhances photo after photo on one thread as enhance_for_saving does, keeping the restoration's
// plane and filter for the next photo of the same size and settings. The caller says for each
// photo how its transforms are planned: measuring them for a size takes seconds, which only
// enough photos of that size repay (see size_planning.h). Its row passes share helper threads
// kept from photo to photo, at most threads() at once.
//
// Not for several threads at once: give each thread its own.
class EnhancementWorkspace {
public:
    // Row passes on one thread per usable core.
    EnhancementWorkspace();
    // Row passes on at most `threads` threads, the caller's included.
    explicit EnhancementWorkspace(int threads);
    ~EnhancementWorkspace();
    EnhancementWorkspace(const EnhancementWorkspace&) = delete;
    EnhancementWorkspace& operator=(const EnhancementWorkspace&) = delete;

    // enhance_for_saving(photo, settings) with the restoration's kept buffers; throws as it does.
    cv::Mat enhance_for_saving(const cv::Mat& photo, const EnhanceSettings& settings,
                               FftPlanning planning = FftPlanning::measured);

    // Hands back what is kept for the next photo.
    void clear();

    // The most threads a row pass runs on, the caller's included; set between photos.
    int threads() const;
    void set_threads(int threads);
    // Helper threads started so far (at most the widest threads() set, less one).
    int helpers_started() const;

private:
    std::unique_ptr<RowWorkers> workers_;
    std::unique_ptr<RestorationWorkspace> restoration_;
};

}  // namespace nivelux
