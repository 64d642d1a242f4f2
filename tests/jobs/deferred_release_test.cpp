/*
 * Hands images to a DeferredRelease and checks which buffers get freed, on which thread, and that
 * images still held elsewhere keep their pixels. Most tests take their images from an allocator
 * that counts frees, wait until the queue is idle, and only then read the counts. The last test
 * relies on destruction instead of waiting.
 */
#include "jobs/deferred_release.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nivelux {
namespace {

// Allocates like OpenCV's own allocator and notes which threads free its buffers.
class RecordingAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        cv::UMatData* allocated =
            cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        // OpenCV frees a buffer through its currAllocator. Left at the standard allocator, the
        // free would bypass deallocate() below and go uncounted.
        allocated->currAllocator = this;
        return allocated;
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    // Runs on whichever thread drops the last reference, hence the lock. The lock covers only the
    // notes and is let go before the memory is freed.
    void deallocate(cv::UMatData* data) const override {
        {
            const std::lock_guard lock(mutex_);
            freeing_threads_.insert(std::this_thread::get_id());
            ++freed_;
        }
        cv::Mat::getStdAllocator()->deallocate(data);
    }

    cv::Mat image(int rows = 64, int cols = 48) {
        cv::Mat mat;
        // Has to be set before create(), which asks this allocator for the buffer.
        mat.allocator = this;
        mat.create(rows, cols, CV_8UC3);
        return mat;
    }
    int freed() const {
        const std::lock_guard lock(mutex_);
        return freed_;
    }
    std::set<std::thread::id> freeing_threads() const {
        const std::lock_guard lock(mutex_);
        return freeing_threads_;
    }

private:
    // Mutable, as are the notes it guards, because cv::MatAllocator declares deallocate() const.
    mutable std::mutex mutex_;
    mutable std::set<std::thread::id> freeing_threads_;
    mutable int freed_ = 0;
};

class DeferredReleaseTest : public ::testing::Test {
protected:
    // As a fixture member it outlives the images and the DeferredRelease local to a test body,
    // whose buffers point back to it.
    RecordingAllocator allocator;
};

TEST_F(DeferredReleaseTest, FreesImagesHandedOverOnItsOwnThread) {
    DeferredRelease release;
    // Built apart and handed over whole: the copies a braced list leaves behind would drop their
    // references here, on this thread, and might be the last ones.
    std::vector<cv::Mat> images;
    images.push_back(allocator.image());
    images.push_back(allocator.image());
    images.push_back(allocator.image(8, 8));
    release.release(std::move(images));
    release.wait_until_idle();
    EXPECT_EQ(allocator.freed(), 3);
    // Checked first, since the next line dereferences the set's first element.
    ASSERT_EQ(allocator.freeing_threads().size(), 1u);
    EXPECT_NE(*allocator.freeing_threads().begin(), std::this_thread::get_id());
}

TEST_F(DeferredReleaseTest, LeavesImagesOthersStillHoldAndTheirPixels) {
    DeferredRelease release;
    cv::Mat kept = allocator.image();
    kept.setTo(cv::Scalar(7, 8, 9));
    release.release({kept, allocator.image()});
    release.wait_until_idle();
    EXPECT_EQ(allocator.freed(), 1);
    EXPECT_EQ(kept.u->refcount, 1);
    // 64 x 48 pixels are 3072, so the first channel must sum to 7 x 3072 = 21504.
    EXPECT_EQ(cv::sum(kept), cv::Scalar(7, 8, 9) * static_cast<double>(kept.total()));
}

// A large picture's pages are handed back before it is freed, but only by its last holder:
// one still held elsewhere, whole or through a part of it, keeps every pixel.
TEST_F(DeferredReleaseTest, ALargePictureStillHeldKeepsItsPixels) {
    DeferredRelease release;
    cv::Mat kept(3000, 3000, CV_8UC3, cv::Scalar(7, 8, 9));
    cv::Mat whole(3000, 3000, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat part = whole(cv::Rect(100, 2000, 50, 50));
    release.release({kept, whole, cv::Mat(4000, 4000, CV_16UC3, cv::Scalar::all(5))});
    // Leaves `part` as the only holder in this test; its 50 x 50 pixels lie in the same buffer as
    // the whole picture.
    whole.release();
    release.wait_until_idle();
    EXPECT_EQ(kept.u->refcount, 1);
    EXPECT_EQ(cv::sum(kept), cv::Scalar(7, 8, 9) * static_cast<double>(kept.total()));
    EXPECT_EQ(part.u->refcount, 1);
    EXPECT_EQ(cv::sum(part), cv::Scalar(1, 2, 3) * static_cast<double>(part.total()));
}

TEST_F(DeferredReleaseTest, EmptyImagesAndEmptyBatchesPassThrough) {
    DeferredRelease release;
    release.release({});
    // An empty image has no buffer, so only the second one reaches the allocator and the count is
    // 1.
    release.release({cv::Mat(), allocator.image()});
    release.wait_until_idle();
    EXPECT_EQ(allocator.freed(), 1);
}

TEST_F(DeferredReleaseTest, DestructionFreesWhatIsStillQueued) {
    {
        // The inner scope destroys the queue without waiting for idle, so the destructor itself
        // must see all 20 batches of two freed before it returns.
        DeferredRelease release;
        for (int i = 0; i < 20; ++i) {
            release.release({allocator.image(), allocator.image()});
        }
    }
    EXPECT_EQ(allocator.freed(), 40);
}

}  // namespace
}  // namespace nivelux
