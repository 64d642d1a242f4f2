#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/app_fixture.h"
#include "jobs/exit_abandoning_jobs.h"

namespace nivelux {
namespace {

// Statuses of a child that went wrong, told apart from the program's own 0.
constexpr int kStillRunning = 3;
constexpr int kAboutBoxLeft = 4;

struct Closing {
    int about_boxes;
    bool restoring;
};

// A process the close failed to end would otherwise hang the whole test run.
void end_if_still_running() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        std::_Exit(kStillRunning);
    }).detach();
}

bool an_about_box_is_left() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == QStringLiteral("About")) {
            return true;
        }
    }
    return false;
}

// What the program does from the moment its window is shown, with About boxes open and maybe
// a restoration that would never end: closing the window must end the process at once, taking
// the About boxes with it and without waiting for the restoration.
[[noreturn]] void close_the_window(const std::filesystem::path& folder, const Closing& closing) {
    end_if_still_running();
    const auto picture = folder / "fundus.png";
    cv::imwrite(picture.string(), test_picture());
    FakeDialogs dialogs;
    dialogs.open_answers.push_back(QString::fromStdString(picture.string()));
    std::promise<void> started;
    ImageOperations operations;
    operations.restore = [&started](const cv::Mat& image, double, double, double) -> cv::Mat {
        started.set_value();
        std::promise<void>().get_future().wait();  // never fulfilled
        return image;
    };
    int status = 1;
    {
        App window(dialogs, operations);
        window.show();
        if (closing.restoring) {
            window.upload();
            // The file is decoded on a worker and its completion, which starts the
            // restoration, runs here: events go on meanwhile.
            const std::future<void> restoring = started.get_future();
            const bool started_restoring = QTest::qWaitFor(
                [&] {
                    return restoring.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                60000);
            if (!started_restoring) {
                std::_Exit(kStillRunning);
            }
        }
        for (int i = 0; i < closing.about_boxes; ++i) {
            QTest::mouseClick(AppProbe(window).btn_about(), Qt::LeftButton);
        }
        QTimer::singleShot(0, &window, &QWidget::close);
        status = QApplication::exec();
    }
    // The death test's child is gone before the parent's fixture could clean up after it.
    std::filesystem::remove_all(folder);
    exit_abandoning_jobs(an_about_box_is_left() ? kAboutBoxLeft : status);
}

TEST(ClosingTheWindow, EndsTheProcessWithStatusZeroWhateverIsStillOpenOrRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Closing cases[] = {{0, true}, {1, false}, {2, true}};
    for (const Closing& closing : cases) {
        SCOPED_TRACE(::testing::Message() << closing.about_boxes << " About boxes, "
                                          << (closing.restoring ? "" : "not ") << "restoring");
        TempFolder folder;
        EXPECT_EXIT(close_the_window(folder.path(), closing), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace nivelux
