#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace nivelux {

// Drops images on a thread of its own, behind the user-interface thread as the jobs are. Giving
// back a photo's worth of memory unmaps tens of megabytes page by page; done where a new result
// replaces an old one, it would stall the window once per finished job. One long-lived thread
// at job priority rather than a pool task per release, whose thread runs at the window's.
class DeferredRelease {
public:
    DeferredRelease();
    // Drops whatever is still queued, then ends the thread.
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Takes over these references; the images are freed on the release thread unless someone
    // else still holds them.
    void release(std::vector<cv::Mat> images);

    // Returns once every reference handed over so far has been dropped.
    void wait_until_idle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<cv::Mat> queued_;
    bool dropping_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace nivelux
