// The window's jobs share one memory budget: they wait on their worker threads for room, and a
// picture too large for the whole budget is refused from its header before it is decoded. The
// budget here is a few pictures' worth of a small test picture, not the machine's memory.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <vector>

#include "app/app_fixture.h"
#include "app/manual_restorations.h"
#include "pipeline/memory_budget.h"
#include "support/cut_image_files.h"

namespace nivelux {
namespace {

constexpr int kRows = 48;
constexpr int kCols = 64;

std::size_t restoration_bytes() {
    return restoration_job_peak_bytes(kRows, kCols, 3, 1);
}

class AppMemoryTest : public AppFixture {
protected:
    void make_app_with_budget(std::size_t bytes) {
        budget = std::make_shared<MemoryBudget>(bytes);
        ImageOperations operations = restorations.operations();
        operations.clahe = [this](const cv::Mat& image, double clip, cv::Size grid) {
            ++clahe_calls;
            return apply_clahe_color(image, clip, grid);
        };
        // Room for every job the tests start, so that the budget alone holds them back.
        constexpr int kJobsAtOnce = 8;
        app = std::make_unique<App>(dialogs, operations, budget, kJobsAtOnce);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    }

    // Opens the test picture and lets its restoration end with `result`.
    void open_and_restore(const cv::Mat& result) {
        open(write_file("first.png", picture));
        ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
        restorations.finish(0, result);
        ASSERT_TRUE(wait_idle());
    }

    // Long enough for a job that could start to have started. Only checks that nothing more
    // happens follow it, which a slow machine can't make fail.
    static void let_jobs_start() { QTest::qWait(300); }

    cv::Mat picture = test_picture(CV_8UC3, kRows, kCols);
    ManualRestorations restorations;
    std::shared_ptr<MemoryBudget> budget;
    std::atomic<int> clahe_calls{0};
};

TEST_F(AppMemoryTest, JobsThatFitTogetherRunTogether) {
    make_app_with_budget(2 * restoration_bytes());
    open_and_restore(uniform(picture, 10));
    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    EXPECT_TRUE(wait_for([&] { return restorations.started() == 3; }));
    EXPECT_EQ(budget->in_use(), 2 * restoration_bytes());
    restorations.finish(1, uniform(picture, 20));
    restorations.finish(2, uniform(picture, 30));
    ASSERT_TRUE(wait_idle());
}

// Each later job waits for the one before to return its memory, and still runs to its end;
// the picture shown is that of the job that finished last.
TEST_F(AppMemoryTest, AJobWaitsForRoomAndThenRuns) {
    make_app_with_budget(restoration_bytes() * 3 / 2);
    open_and_restore(uniform(picture, 10));
    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    let_jobs_start();
    EXPECT_EQ(restorations.started(), 2);
    EXPECT_EQ(budget->in_use(), restoration_bytes());

    restorations.finish(1, uniform(picture, 20));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 3; }));
    restorations.finish(2, uniform(picture, 30));
    // The last job still converts its result after the restoration returns.
    EXPECT_TRUE(wait_for([&] {
        return same(view().proc_image(), to_rgb(uniform(picture, 30))) && !app->is_busy();
    }));
    EXPECT_TRUE(wait_for([&] { return budget->in_use() == 0; }));
    EXPECT_TRUE(same(view().proc_image(), to_rgb(uniform(picture, 30))));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(AppMemoryTest, ACLAHEJobWaitsBehindARestoration) {
    const std::size_t clahe_bytes = clahe_job_peak_bytes(kRows, kCols, 1);
    make_app_with_budget(restoration_bytes() + clahe_bytes / 2);
    open_and_restore(picture);
    press_arrow(probe().q_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    press_clahe(2.0);
    let_jobs_start();  // the CLAHE job, were it not held back, would have run by now
    EXPECT_EQ(clahe_calls, 0);

    restorations.finish(1, picture);
    ASSERT_TRUE(wait_for([&] { return clahe_calls == 1; }));
    ASSERT_TRUE(wait_for([&] { return view().view_mode() == ViewMode::clahe; }));
    EXPECT_TRUE(wait_for([&] { return budget->in_use() == 0; }));
    EXPECT_TRUE(dialogs.errors.empty());
}

// The refused picture changes nothing: the previous one stays open and shown, and no job ran.
TEST_F(AppMemoryTest, APictureTooLargeForTheWholeBudgetIsRefused) {
    make_app_with_budget(restoration_bytes() * 3 / 2);
    open_and_restore(uniform(picture, 10));
    const cv::Mat shown = view().proc_image().clone();
    const auto opened_path = probe().file_path();

    open(write_file("large.png", test_picture(CV_8UC3, 2 * kRows, 2 * kCols)));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.errors[0].message,
              QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    EXPECT_FALSE(app->is_busy());
    let_jobs_start();
    EXPECT_EQ(restorations.started(), 1);
    EXPECT_TRUE(same(probe().img(), picture));
    EXPECT_EQ(probe().file_path(), opened_path);
    EXPECT_TRUE(same(view().proc_image(), shown));
    EXPECT_EQ(budget->in_use(), 0u);
}

// Refused from its header, in every format whose header is read: the file's pixels are cut
// short (a TIFF is a header alone), so a decode would have called it no image at all.
class APictureDeclaredTooLarge : public AppMemoryTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(APictureDeclaredTooLarge, IsRefusedBeforeItIsDecoded) {
    const std::string extension = GetParam();
    make_app_with_budget(restoration_bytes() * 3 / 2);
    open_and_restore(uniform(picture, 10));
    const std::filesystem::path path = folder / ("cut_large" + extension);
    write_bytes(path, cut_image_file(extension, test_picture(CV_8UC3, 2 * kRows, 2 * kCols)));
    ASSERT_TRUE(cv::imread(path.string(), cv::IMREAD_UNCHANGED).empty());

    open(path);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message,
              QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(same(probe().img(), picture));
    EXPECT_EQ(restorations.started(), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, APictureDeclaredTooLarge,
                         ::testing::Values(".png", ".bmp", ".tif", ".webp"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(AppMemoryTest, TheFirstPictureTooLargeLeavesTheWindowEmpty) {
    make_app_with_budget(restoration_bytes() - 1);
    open(write_file("first.png", picture));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message,
              QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(probe().img().empty());
    EXPECT_TRUE(view().proc_image().empty());
    EXPECT_EQ(restorations.started(), 0);
}

}  // namespace
}  // namespace nivelux
