#pragma once

#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "enhance/fft_planning.h"

namespace nivelux {

class FftPlane;
class RowWorkers;

// Restores photo after photo on one thread, as restore_image_frequency_domain does, keeping what
// the next photo can use again: the transform's plane while the size stays the same, and the
// filter while the size and settings do. A run over a folder of same-sized photos then neither
// recomputes the filter's exp and pow for every photo nor has the kernel hand over and zero a
// fresh plane of a photo's size each time.
//
// Not for several threads at once: give each thread its own.
class RestorationWorkspace {
public:
    // A workspace that restores many photos of one size can afford measured plans. Its row passes
    // run on helpers of its own, one per usable core.
    explicit RestorationWorkspace(FftPlanning planning = FftPlanning::quick);
    // The same with its row passes on `workers`, which must outlive it.
    RestorationWorkspace(FftPlanning planning, RowWorkers& workers);
    ~RestorationWorkspace();
    RestorationWorkspace(const RestorationWorkspace&) = delete;
    RestorationWorkspace& operator=(const RestorationWorkspace&) = delete;

    // The same result as restore_image_frequency_domain(image, p, q, K): bit for bit with the
    // same plans, and, with other plans, within a few units in the last place of a double
    // before the result is rounded to its sample type.
    cv::Mat restore(const cv::Mat& image, double p, double q, double K);
    // The same with plans chosen as `planning` says for this photo, in place of the workspace's.
    cv::Mat restore(const cv::Mat& image, double p, double q, double K, FftPlanning planning);

    // Hands back what is kept for the next photo.
    void clear();

private:
    struct FilterKey {
        int rows;
        int cols;
        double p;
        double q;
        double K;
        bool operator==(const FilterKey&) const = default;
    };

    FftPlane& plane_for(int rows, int cols, FftPlanning planning);
    const cv::Mat& filter_for(const FilterKey& key);

    FftPlanning planning_;
    std::unique_ptr<RowWorkers> own_workers_;
    RowWorkers& workers_;
    std::unique_ptr<FftPlane> plane_;
    std::optional<FilterKey> filter_key_;
    cv::Mat filter_;
};

}  // namespace nivelux
