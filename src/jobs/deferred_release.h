#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

class QThreadPool;

namespace nivelux {

// Drops images on a thread of its own. Giving
// back a photo's worth of memory unmaps tens of megabytes page by page; done where a new result
// replaces an old one, it would stall the window once per finished job. A QThreadPool of one
// thread; measured (bench_concurrency), handing it 60 MB
// cost the caller a 7th to a 24th of what waking a long-lived thread of our own did.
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
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace nivelux
