#include "jobs/deferred_release.h"

#include <QThreadPool>

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace nivelux {

namespace {

// Pages handed back per call: a few milliseconds of the kernel's work each.
constexpr std::size_t kPagesAtOnceBytes = std::size_t{8} << 20;

// Unmapping a large picture at once frees every page under the process's memory-map lock in one
// go, a tenth of a second for a gigabyte. Meanwhile any thread that maps memory waits, and glibc
// maps a large block while it holds its arena's lock, so the user-interface thread, freeing a
// few bytes from that arena, waited too. The pages are handed back a few megabytes at a time
// first, under the lock a reader takes; the unmap that follows has nothing left to free. Only
// the picture's last holder may do this: the pages read as zeros afterwards.
void give_back_pages(const cv::Mat& image) {
#if defined(__linux__)
    // OpenCV's own allocator alone: another may pool its blocks.
    if (image.u == nullptr || image.u->currAllocator != cv::Mat::getStdAllocator() ||
        image.u->refcount != 1 || image.u->urefcount != 0 || image.u->size < kPagesAtOnceBytes ||
        image.u->origdata == nullptr) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(image.u->origdata);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + image.u->size) / page * page;
    for (std::uintptr_t at = first; at < end; at += kPagesAtOnceBytes) {
        const std::size_t length = std::min<std::uintptr_t>(kPagesAtOnceBytes, end - at);
        ::madvise(reinterpret_cast<void*>(at), length, MADV_DONTNEED);
    }
#else
    (void)image;
#endif
}

class Release : public QRunnable {
public:
    explicit Release(std::vector<cv::Mat> images) : images_(std::move(images)) {}

    void run() override {
        for (cv::Mat& image : images_) {
            give_back_pages(image);
            image.release();
        }
        images_.clear();
    }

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
