#pragma once

#include <filesystem>
#include <mutex>

#include "enhance/fft_planning.h"
#include "enhance/fft_wisdom_file.h"
#include "pipeline/image_operations.h"
#include "pipeline/repeated_size_planning.h"

namespace nivelux::python {

// The module's transform plans: those in the programs' cache file, and measured ones for the
// sizes a process restores again and again (repeated_size_planning.h), written back to the file
// as soon as they are measured, so that the next process, the window and the batch program start
// with them. A process that never repeats a size never measures. Safe for several threads at
// once: the plans are made under the plan cache's locks, the file written under this one's.
class RepeatedPlans {
public:
    // Reads the cache file at `wisdom`; an empty path keeps no file. A file that is missing,
    // unreadable or damaged is ignored, and one that cannot be written is not written.
    explicit RepeatedPlans(std::filesystem::path wisdom);

    // Operations whose restorations are planned as the size's count says, counted as they are
    // done.
    ImageOperations operations();

private:
    cv::Mat restore(const cv::Mat& image, double p, double q, double K);
    void save_if_measured();

    RepeatedSizePlanning planning_;
    std::mutex file_mutex_;
    FftWisdomFile file_;
};

}  // namespace nivelux::python
