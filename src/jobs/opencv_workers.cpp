#include "jobs/opencv_workers.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "jobs/job_priority.h"

namespace nivelux {

void start_opencv_workers_at_job_priority() {
    std::thread([] {
        lower_to_job_priority();
        // Stripes that last a moment, more than there are workers, so that the pool wakes all of
        // its workers rather than running the lot on this thread.
        const int stripes = std::max(2, 2 * cv::getNumThreads());
        cv::parallel_for_(cv::Range(0, stripes), [](const cv::Range&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }).join();
}

}  // namespace nivelux
