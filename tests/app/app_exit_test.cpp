#include <QTimer>
#include <future>

#include "app/app_fixture.h"
#include "app/exit_abandoning_jobs.h"

namespace nivelux {
namespace {

// What the program does from the moment its window is shown, with a restoration that would
// never end: closing the window must end the process at once, without waiting for it.
[[noreturn]] void close_while_restoring(const std::filesystem::path& folder) {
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
        window.upload();
        started.get_future().wait();
        QTimer::singleShot(0, &window, &QWidget::close);
        status = QApplication::exec();
    }
    // The death test's child is gone before the parent's fixture could clean up after it.
    std::filesystem::remove_all(folder);
    exit_abandoning_jobs(status);
}

TEST(ClosingTheWindow, EndsTheProcessWithStatusZeroWhileARestorationRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    EXPECT_EXIT(close_while_restoring(folder.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nivelux
