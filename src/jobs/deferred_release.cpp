#include "jobs/deferred_release.h"

#include <QThreadPool>

namespace nivelux {

namespace {

class Release : public QRunnable {
public:
    explicit Release(std::vector<cv::Mat> images) : images_(std::move(images)) {}

    void run() override { images_.clear(); }

private:
    std::vector<cv::Mat> images_;
};

}  // namespace

DeferredRelease::DeferredRelease() : pool_(std::make_unique<QThreadPool>()) {
    pool_->setMaxThreadCount(1);
    // The thread stays between releases instead of being started anew for each.
    pool_->setExpiryTimeout(-1);
}

// The pool's destructor runs what is still queued.
DeferredRelease::~DeferredRelease() = default;

void DeferredRelease::release(std::vector<cv::Mat> images) {
    auto* task = new Release(std::move(images));
    pool_->start(task);
}

void DeferredRelease::wait_until_idle() {
    pool_->waitForDone();
}

}  // namespace nivelux
