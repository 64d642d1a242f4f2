#include "app/window_jobs.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/temp_folder.h"
#include "view/tile_preparer.h"

// Signals with these arguments are recorded by QSignalSpy, which keeps them as QVariants.
Q_DECLARE_METATYPE(nivelux::Restoration)
Q_DECLARE_METATYPE(nivelux::ClaheResult)

namespace nivelux {
namespace {

template <typename Predicate>
[[nodiscard]] bool wait_for(Predicate done) {
    return QTest::qWaitFor(done, 120000);
}

// Operations whose results are worked out by hand: the restoration adds 10 to every sample and
// the CLAHE adds the clip, so each result tells which job made it and from what.
ImageOperations adding_operations() {
    ImageOperations operations;
    operations.restore = [](const cv::Mat& image, double, double, double) {
        cv::Mat result;
        cv::add(image, cv::Scalar::all(10), result);
        return result;
    };
    operations.clahe = [](const cv::Mat& image, double clip, cv::Size) {
        EXPECT_EQ(image.channels(), 3) << "CLAHE is handed three channels";
        cv::Mat result;
        cv::add(image, cv::Scalar::all(clip), result);
        return result;
    };
    return operations;
}

// One blue-green-red-alpha pixel, repeated.
cv::Mat bgra_picture() {
    return cv::Mat(6, 8, CV_8UC4, cv::Scalar(20, 40, 60, 200));
}

class WindowJobsTest : public ::testing::Test {
protected:
    WindowJobsTest() {
        qRegisterMetaType<Restoration>();
        qRegisterMetaType<ClaheResult>();
    }

    void make_jobs(std::size_t budget_bytes = std::size_t{1} << 32) {
        jobs = std::make_unique<WindowJobs>(adding_operations(),
                                            std::make_shared<MemoryBudget>(budget_bytes), 1,
                                            std::make_shared<TilePreparer>());
    }

    [[nodiscard]] bool wait_done() {
        return wait_for([this] { return !jobs->has_jobs_running(); });
    }

    TempFolder folder;
    std::unique_ptr<WindowJobs> jobs;
};

// The pictures below the view stay in BGR order, with their alpha; the view's versions are RGB
// with three channels.
TEST_F(WindowJobsTest, ARestorationKeepsBgrAndHandsTheViewRgb) {
    make_jobs();
    QSignalSpy restored(jobs.get(), &WindowJobs::restored);
    QSignalSpy settled(jobs.get(), &WindowJobs::restoration_settled);
    jobs->restore("/photos/a.png", {bgra_picture(), false}, {0.3, 0.5, 0.07, 2.0}, true);
    EXPECT_TRUE(jobs->is_busy());
    ASSERT_TRUE(wait_done());
    EXPECT_FALSE(jobs->is_busy());

    ASSERT_EQ(restored.count(), 1);
    const auto result = restored.at(0).at(0).value<Restoration>();
    EXPECT_EQ(result.path, std::filesystem::path("/photos/a.png"));
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.settings.p, 0.3);
    EXPECT_EQ(result.settings.K, 0.07);
    EXPECT_FALSE(result.settings.clahe_clip) << "a restored picture has no CLAHE";
    EXPECT_EQ(result.restored.at<cv::Vec4b>(2, 3), cv::Vec4b(30, 50, 70, 210));
    EXPECT_EQ(result.orig_rgb.at<cv::Vec3b>(2, 3), cv::Vec3b(60, 40, 20));
    EXPECT_EQ(result.proc_rgb.at<cv::Vec3b>(2, 3), cv::Vec3b(70, 50, 30));
    ASSERT_EQ(settled.count(), 1);
    EXPECT_TRUE(settled.at(0).at(0).toBool());
}

TEST_F(WindowJobsTest, AClaheStartsFromTheBgrPictureWithoutItsAlpha) {
    make_jobs();
    QSignalSpy done(jobs.get(), &WindowJobs::clahe_done);
    const cv::Mat restored = bgra_picture();
    jobs->clahe(restored, 2.0);
    ASSERT_TRUE(wait_done());
    ASSERT_EQ(done.count(), 1);
    const auto result = done.at(0).at(0).value<ClaheResult>();
    EXPECT_EQ(result.restored.data, restored.data) << "tells which picture it enhanced";
    EXPECT_EQ(result.clip, 2.0);
    EXPECT_EQ(result.clahe.at<cv::Vec3b>(0, 0), cv::Vec3b(22, 42, 62));
    EXPECT_EQ(result.clahe_rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(62, 42, 22));
}

// Opening counts the photo's first restoration as asked for at once: a CLAHE asked for while the
// file is read starts no job, and only the restoration's end settles it.
TEST_F(WindowJobsTest, AnOpenHoldsBackAClaheUntilItsRestorationEnds) {
    const std::filesystem::path path = folder / "a.png";
    ASSERT_TRUE(cv::imwrite(path.string(), cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
    make_jobs();
    QSignalSpy settled(jobs.get(), &WindowJobs::restoration_settled);
    QSignalSpy clahe_done(jobs.get(), &WindowJobs::clahe_done);
    QObject::connect(
        jobs.get(), &WindowJobs::opened,
        [this](const std::filesystem::path& opened, std::shared_ptr<const OpenedPhoto> photo) {
            jobs->restore(opened, photo, {}, true);
        });

    jobs->open(path);
    jobs->clahe(bgra_picture(), 1.0);
    EXPECT_TRUE(jobs->restoration_pending());
    ASSERT_TRUE(wait_done());
    EXPECT_FALSE(jobs->restoration_pending());
    EXPECT_EQ(clahe_done.count(), 0);
    ASSERT_EQ(settled.count(), 1) << "the open's restoration is one, settled once";
    EXPECT_TRUE(settled.at(0).at(0).toBool());
}

// What is refused, or fails, says so in the window's words, from the open's job: even the
// header that tells a picture too large is read on a worker.
TEST_F(WindowJobsTest, RefusalsAndFailuresSayWhy) {
    const std::filesystem::path not_an_image = folder / "notes.png";
    std::ofstream(not_an_image) << "not a picture";
    const std::filesystem::path large = folder / "large.png";
    ASSERT_TRUE(cv::imwrite(large.string(), cv::Mat(600, 800, CV_8UC3, cv::Scalar::all(9))));

    struct Case {
        const char* name;
        std::size_t budget;
        std::filesystem::path path;
        const char* reason;
    };
    const Case cases[] = {
        {"not an image", std::size_t{1} << 32, not_an_image, "No es imagen válida"},
        {"too large from its header", 1000, large,
         "Imagen demasiado grande para la memoria disponible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_jobs(c.budget);
        QSignalSpy refused(jobs.get(), &WindowJobs::refused);
        QSignalSpy opened(jobs.get(), &WindowJobs::opened);
        QSignalSpy settled(jobs.get(), &WindowJobs::restoration_settled);
        jobs->open(c.path);
        EXPECT_TRUE(jobs->has_jobs_running());
        ASSERT_TRUE(wait_done());
        ASSERT_EQ(refused.count(), 1);
        EXPECT_EQ(refused.at(0).at(0).toString(), QString::fromUtf8(c.reason));
        EXPECT_EQ(opened.count(), 0);
        EXPECT_FALSE(jobs->is_busy());
        EXPECT_FALSE(jobs->restoration_pending());
        ASSERT_EQ(settled.count(), 1);
        EXPECT_FALSE(settled.at(0).at(0).toBool());
    }
}

// A picture holding a NaN would come back with its whole channel NaN: the job is refused, the
// status bar told where the sample is, and a pending restoration settled.
TEST_F(WindowJobsTest, APictureWithNaNIsRefusedWithItsPlace) {
    cv::Mat picture(6, 8, CV_32FC3, cv::Scalar::all(0.5));
    picture.at<cv::Vec3f>(4, 5)[2] = std::numeric_limits<float>::quiet_NaN();
    make_jobs();
    QSignalSpy refused(jobs.get(), &WindowJobs::refused);
    QSignalSpy restored(jobs.get(), &WindowJobs::restored);
    QSignalSpy clahe_done(jobs.get(), &WindowJobs::clahe_done);
    QSignalSpy settled(jobs.get(), &WindowJobs::restoration_settled);
    jobs->restore("/photos/a.tif", {picture, false}, {}, true);
    ASSERT_TRUE(wait_done());
    jobs->clahe(picture, 2.0);
    ASSERT_TRUE(wait_done());

    EXPECT_EQ(restored.count(), 0);
    EXPECT_EQ(clahe_done.count(), 0);
    ASSERT_EQ(refused.count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(refused.at(i).at(0).toString(), QStringLiteral("No se pudo procesar la imagen"));
        EXPECT_TRUE(refused.at(i).at(1).toString().contains(
            QStringLiteral("the first, NaN, is at row 4, column 5, channel 2")))
            << refused.at(i).at(1).toString().toStdString();
    }
    ASSERT_EQ(settled.count(), 1);
    EXPECT_FALSE(settled.at(0).at(0).toBool());
    EXPECT_FALSE(jobs->is_busy());
}

}  // namespace
}  // namespace nivelux
