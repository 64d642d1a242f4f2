#include "pipeline/memory_budget.h"

#include "support/process_memory.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include <opencv2/imgcodecs.hpp>

#include "enhance/apply_clahe_color.h"
#include "enhance/restore_image_frequency_domain.h"
#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "pipeline/available_memory.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EnhancementPeakBytes, CoversTheBuffersEveryFileNeeds) {
    struct Case {
        int rows, cols, channels, bytes_per_sample;
    };
    for (const Case& c : {Case{3456, 5184, 3, 1}, Case{3456, 5184, 4, 1}, Case{1000, 1001, 3, 2},
                          Case{7, 5, 3, 2}, Case{1728, 2592, 3, 4}, Case{1728, 2592, 4, 4},
                          Case{1000, 1001, 3, 8}, Case{1000, 1001, 4, 8}, Case{7, 5, 3, 8}}) {
        const double pixels = static_cast<double>(c.rows) * c.cols;
        const double picture = pixels * c.channels * c.bytes_per_sample;
        // While the restoration runs: the plane of doubles (8 bytes a pixel), the filter table of
        // doubles over a quarter of the pixels (2 bytes a pixel), the decoded source and the
        // result. While the result is saved uncompressed: the result, its encoding and the copy
        // the encoder's buffer leaves behind as it grows.
        const double restoring = 8 * pixels + 2 * pixels + 2 * picture;
        const double saving = 3 * picture;
        EXPECT_GE(static_cast<double>(
                      enhancement_peak_bytes(c.rows, c.cols, c.channels, c.bytes_per_sample)),
                  std::max(restoring, saving))
            << c.rows << "x" << c.cols << "x" << c.channels << " of " << c.bytes_per_sample;
    }
}

// The whole life of one file in the program, measured as the growth of this process's peak
// resident size.
TEST(EnhancementPeakBytes, BoundsTheMeasuredPeakOfOneFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory distorts the resident size";
#endif
    TempFolder temp;
    const fs::path source = temp / "deep.tif";
    {
        cv::Mat image(1728, 2592, CV_16UC3);
        cv::randu(image, 0, 65535);
        ASSERT_TRUE(cv::imwrite(source.string(), image));
    }
    const std::size_t before = std::max(resident_bytes(), peak_resident_bytes());
    std::size_t estimate = 0;
    {
        const cv::Mat image = read_image(source);
        ASSERT_FALSE(image.empty());
        estimate = enhancement_peak_bytes(image.rows, image.cols, image.channels(),
                                          static_cast<int>(image.elemSize1()));
        const cv::Mat picture = restore_image_frequency_domain(image, 0.34, 0.6, 0.04);
        ASSERT_EQ(write_image_file(temp / "deepp.tif", picture, Overwrite::refuse),
                  WriteResult::written);
    }
    const std::size_t growth = peak_resident_bytes() - before;
    EXPECT_LE(growth, estimate);
    EXPECT_GT(growth, estimate / 4);  // the measurement saw the work
}

// Brings this process's peak resident size down to its size now, so that each case of a table
// measures a peak of its own.
bool reset_peak_resident() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.close();
    return !clear_refs.fail();
}

// The peak resident size since the last reset, as the kernel tracks it.
std::size_t peak_resident_since_reset() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kibibytes = 0;
    std::string unit;
    while (status >> key) {
        if (key == "VmHWM:" && status >> kibibytes) {
            return kibibytes * 1024;
        }
        std::getline(status, unit);
    }
    return 0;
}

// Floating-point samples cost their own size in every picture a file passes through, so the
// estimate must grow with the sample size. OpenCV writes no three- or four-channel double TIFF,
// so the double case starts from a grey one, which is read as three channels, and its save
// fails as it would in the batch program; the float TIFF with alpha is written uncompressed.
TEST(EnhancementPeakBytes, BoundsTheMeasuredPeakOfFloatingPointFiles) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory distorts the resident size";
#endif
    struct Case {
        int stored_type, channels, bytes_per_sample;
        bool saved;
    };
    for (const Case& c :
         {Case{CV_32FC3, 3, 4, true}, Case{CV_32FC4, 4, 4, true}, Case{CV_64FC1, 3, 8, false}}) {
        SCOPED_TRACE(c.stored_type);
        TempFolder temp;
        const fs::path source = temp / "deep.tif";
        {
            cv::Mat image(1728, 2592, c.stored_type);
            cv::randu(image, 0, 1);
            ASSERT_TRUE(cv::imwrite(source.string(), image));
        }
        ASSERT_TRUE(reset_peak_resident()) << "the kernel can't reset the peak resident size";
        const std::size_t before = resident_bytes();
        std::size_t estimate = 0;
        {
            const cv::Mat image = read_image(source);
            ASSERT_EQ(image.channels(), c.channels);
            ASSERT_EQ(static_cast<int>(image.elemSize1()), c.bytes_per_sample);
            estimate =
                enhancement_peak_bytes(image.rows, image.cols, c.channels, c.bytes_per_sample);
            const cv::Mat picture = restore_image_frequency_domain(image, 0.34, 0.6, 0.04);
            const WriteResult written =
                write_image_file(temp / "deepp.tif", picture, Overwrite::refuse);
            if (c.saved) {
                ASSERT_EQ(written, WriteResult::written);
            }
        }
        const std::size_t growth = peak_resident_since_reset() - before;
        EXPECT_LE(growth, estimate);
        // The plane of doubles, the source and the result were all written before the
        // restoration returned: 8 + 2 * channels * bytes_per_sample bytes a pixel. Half of that
        // tells that the measurement saw the work even where freed memory was reused.
        const double pixels = 1728.0 * 2592;
        EXPECT_GT(static_cast<double>(growth),
                  pixels * (8 + 2 * c.channels * c.bytes_per_sample) / 2);
    }
}

TEST(EnhancementPeakBytes, GrowsWithTheImage) {
    const std::size_t base = enhancement_peak_bytes(1000, 1500, 3, 1);
    EXPECT_EQ(enhancement_peak_bytes(2000, 1500, 3, 1), 2 * base);
    EXPECT_EQ(enhancement_peak_bytes(1000, 3000, 3, 1), 2 * base);
    EXPECT_GT(enhancement_peak_bytes(1000, 1500, 4, 1), base);
}

// The window's jobs also hold the view's copies, at the image's own sample size.
TEST(WindowJobPeakBytes, CoverTheRestorationAndTheViewCopies) {
    struct Case {
        int rows, cols, channels, bytes_per_sample;
    };
    for (const Case& c : {Case{3456, 5184, 3, 1}, Case{3456, 5184, 4, 1}, Case{1000, 1001, 3, 2},
                          Case{100, 100, 3, 8}, Case{1, 1, 3, 1}}) {
        const std::size_t view_copy = static_cast<std::size_t>(c.rows) * c.cols * 3 *
                                      static_cast<std::size_t>(c.bytes_per_sample);
        const std::size_t restoration =
            enhancement_peak_bytes(c.rows, c.cols, c.channels, c.bytes_per_sample);
        EXPECT_GE(restoration_job_peak_bytes(c.rows, c.cols, c.channels, c.bytes_per_sample),
                  restoration + 2 * view_copy)
            << c.rows << "x" << c.cols << "x" << c.channels << " of " << c.bytes_per_sample;
        // A copy to work on, the Lab planes and the result at the least.
        EXPECT_GE(clahe_job_peak_bytes(c.rows, c.cols, c.bytes_per_sample), 4 * view_copy);
    }
}

TEST(WindowJobPeakBytes, GrowWithSizeDepthAndChannels) {
    const std::size_t base = restoration_job_peak_bytes(1000, 1500, 3, 1);
    EXPECT_EQ(restoration_job_peak_bytes(2000, 1500, 3, 1), 2 * base);
    EXPECT_GT(restoration_job_peak_bytes(1000, 1500, 3, 2), base);
    EXPECT_GT(restoration_job_peak_bytes(1000, 1500, 4, 1), base);
    EXPECT_EQ(clahe_job_peak_bytes(1000, 3000, 1), 2 * clahe_job_peak_bytes(1000, 1500, 1));
    EXPECT_GT(clahe_job_peak_bytes(1000, 1500, 2), clahe_job_peak_bytes(1000, 1500, 1));
    EXPECT_GT(clahe_job_peak_bytes(1000, 1500, 8), clahe_job_peak_bytes(1000, 1500, 4));
}

// The CLAHE job's own steps measured: its copy of the picture, the CLAHE and the view's copy of
// the result. Deeper pictures pass through float Lab, at 4 bytes a sample whatever their own
// depth. At 10 megapixels each of their pictures exceeds the 32 MiB above which the allocator
// always maps fresh pages, so memory that earlier tests freed can't hide the work.
TEST(WindowJobPeakBytes, BoundTheMeasuredPeakOfTheClaheJob) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory distorts the resident size";
#endif
    constexpr int ROWS = 2592, COLS = 3888;
    for (const int type : {CV_16UC3, CV_32FC3, CV_64FC3}) {
        SCOPED_TRACE(type);
        cv::Mat image(ROWS, COLS, type);
        cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
        const int bytes_per_sample = static_cast<int>(image.elemSize1());
        ASSERT_TRUE(reset_peak_resident()) << "the kernel can't reset the peak resident size";
        const std::size_t before = resident_bytes();
        {
            const cv::Mat copy = image.clone();
            const cv::Mat result = apply_clahe_color(copy, 2.0);
            const cv::Mat view_copy = result.clone();
            ASSERT_EQ(view_copy.type(), type);
        }
        const std::size_t growth = peak_resident_since_reset() - before;
        const std::size_t estimate = clahe_job_peak_bytes(ROWS, COLS, bytes_per_sample);
        EXPECT_LE(growth, estimate);
        // The copy and the result at least were held together: the measurement saw the work.
        EXPECT_GT(static_cast<double>(growth), 2.0 * ROWS * COLS * 3 * bytes_per_sample);
    }
}

// The size OpenCV reports for a 60000 x 60000 photo must not overflow the estimate.
TEST(WindowJobPeakBytes, HoldHugeSizesWithoutOverflow) {
    EXPECT_GT(restoration_job_peak_bytes(60000, 60000, 4, 8), std::size_t{100} << 30);
}

TEST(DefaultMemoryBudget, IsAPartOfWhatIsAvailable) {
    EXPECT_GT(default_memory_budget_bytes(), 0u);
    EXPECT_LT(default_memory_budget_bytes(), available_memory_bytes());
}

// Long enough for a request that could be served to have been served. Only a wrong budget can
// answer within it, so a slow machine can't make a right one fail; the wake-ups that must come
// are waited for without a bound (request.get()), and a hang ends at the test's timeout.
bool still_waiting(std::future<bool>& request) {
    return request.wait_for(50ms) == std::future_status::timeout;
}

TEST(MemoryBudget, ServesRequestsThatFit) {
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.acquire(60));
    EXPECT_TRUE(budget.acquire(40));
    EXPECT_EQ(budget.in_use(), 100u);
    budget.release(60);
    budget.release(40);
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, MakesARequestWaitUntilThereIsRoom) {
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(70));
    auto request = std::async(std::launch::async, [&] { return budget.acquire(50); });
    EXPECT_TRUE(still_waiting(request));
    budget.release(70);
    EXPECT_TRUE(request.get());
    EXPECT_EQ(budget.in_use(), 50u);
}

TEST(MemoryBudget, ServesAnOversizedRequestAlone) {
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(10));
    auto huge = std::async(std::launch::async, [&] { return budget.acquire(500); });
    EXPECT_TRUE(still_waiting(huge));
    budget.release(10);
    EXPECT_TRUE(huge.get());
    auto small = std::async(std::launch::async, [&] { return budget.acquire(1); });
    EXPECT_TRUE(still_waiting(small));
    budget.release(500);
    EXPECT_TRUE(small.get());
}

TEST(MemoryBudget, TellsWhetherARequestCouldFitAlone) {
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(100));
    EXPECT_TRUE(budget.fits_alone(100));
    EXPECT_FALSE(budget.fits_alone(101));
}

// A budget that follows the machine, read through a fake: the share the machine would give now.
class MovingBudget : public ::testing::Test {
protected:
    std::atomic<std::size_t> share{1000};
    MemoryBudget budget{[this] { return share.load(); }};
};

TEST_F(MovingBudget, RefusesAloneOnlyWhatTheMachineCannotGiveNow) {
    EXPECT_TRUE(budget.fits_alone(1000));
    EXPECT_FALSE(budget.fits_alone(1001));
    share = 3000;  // the machine was busy at start and is freer now
    EXPECT_TRUE(budget.fits_alone(3000));
    share = 500;  // and later fuller
    EXPECT_FALSE(budget.fits_alone(501));
}

// What the budget has handed out is memory the machine's reading already leaves out.
TEST_F(MovingBudget, CountsWhatItHandedOutOnTopOfTheReading) {
    ASSERT_TRUE(budget.acquire(600));
    share = 400;  // the holder has taken its 600
    EXPECT_EQ(budget.limit(), 1000u);
    EXPECT_TRUE(budget.fits_alone(1000));
    EXPECT_TRUE(budget.acquire(400));
    EXPECT_EQ(budget.in_use(), 1000u);
}

TEST_F(MovingBudget, AWaiterGoesOnOnceTheMachineFreesMemory) {
    ASSERT_TRUE(budget.acquire(600));
    share = 100;
    auto request = std::async(std::launch::async, [&] { return budget.acquire(300); });
    EXPECT_TRUE(still_waiting(request));
    share = 300;  // freed by another program: nothing in the budget is released
    EXPECT_TRUE(request.get());
    EXPECT_EQ(budget.in_use(), 900u);
}

TEST(MemoryBudget, CancellingReleasesWaitersEmptyHanded) {
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(100));
    auto request = std::async(std::launch::async, [&] { return budget.acquire(1); });
    EXPECT_TRUE(still_waiting(request));
    budget.cancel();
    EXPECT_FALSE(request.get());
    EXPECT_FALSE(budget.acquire(0));
    EXPECT_EQ(budget.in_use(), 100u);
}

}  // namespace
}  // namespace nivelux
