#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/fake_dialogs.h"
#include "app/widgets/slider_points.h"
#include "app/widgets/spinner.h"
#include "app/widgets/stepped_slider.h"
#include "pipeline/memory_budget.h"
#include "support/temp_folder.h"
#include "view/image_canvas.h"

namespace nivelux {

// Waits, handling events, until `done` holds; generous, as the machine may be busy.
template <typename Predicate>
[[nodiscard]] bool wait_for(Predicate done) {
    return QTest::qWaitFor(done, 120000);
}

// The real main window on screen, with dialogs the test answers and files in a fresh folder.
class AppFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Jobs left running would post to a window that is gone; let them end first.
        if (app) {
            EXPECT_TRUE(wait_idle());
        }
    }

    // A window as the program makes it, or one whose jobs compute `jobs_computing_at_once` side
    // by side, for tests of jobs that finish in another order than they started.
    void make_app(ImageOperations operations = {},
                  int jobs_computing_at_once = App::kJobsComputingAtOnce) {
        app = std::make_unique<App>(dialogs, std::move(operations),
                                    std::make_shared<MemoryBudget>(default_memory_budget_bytes()),
                                    jobs_computing_at_once);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    }

    std::filesystem::path write_file(const std::string& name, const cv::Mat& image) {
        const std::filesystem::path path = folder / name;
        EXPECT_TRUE(cv::imwrite(path.string(), image)) << path;
        return path;
    }

    // Answers the open dialog with `path`, presses Upload and waits for the file's decode, which
    // runs on a worker.
    void open(const std::filesystem::path& path) {
        dialogs.open_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);
        EXPECT_TRUE(wait_for([this] { return !app->is_opening(); }));
    }

    // A click on the slider's knob: a release without a change of value.
    void click_knob(SteppedSlider* slider) {
        QTest::mouseClick(slider, Qt::LeftButton, {}, knob_centre(slider));
    }

    void press_arrow(SteppedSlider* slider, const QString& arrow) {
        for (QPushButton* button : slider->parentWidget()->findChildren<QPushButton*>()) {
            if (button->text() == arrow) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no arrow " << arrow.toStdString();
    }

    void press_clahe(double clip) {
        QTest::mouseClick(probe().clahe_buttons().at(clip), Qt::LeftButton);
    }

    [[nodiscard]] bool wait_idle() {
        return wait_for([this] { return !app->is_busy(); });
    }

    // Until every job started has handed its result back: a save's too, which runs as a job.
    [[nodiscard]] bool wait_jobs_done() {
        return wait_for([this] { return !app->has_jobs_running(); });
    }

    QStringList labels() const {
        return {probe().p_slider()->var->text(), probe().q_slider()->var->text(),
                probe().K_slider()->var->text()};
    }

    std::vector<double> sunken_buttons() const {
        std::vector<double> sunken;
        for (const auto& [clip, button] : probe().clahe_buttons()) {
            if (button->isChecked()) {
                sunken.push_back(clip);
            }
        }
        return sunken;
    }

    // The window's state and widgets, and its view's, as the tests read them.
    AppProbe probe() const { return AppProbe(*app); }
    CanvasProbe view() const { return probe().view(); }

    TempFolder folder;
    FakeDialogs dialogs;
    std::unique_ptr<App> app;
};

// A small colour picture with some structure, so that a restoration changes it.
inline cv::Mat test_picture(int type = CV_8UC3, int rows = 48, int cols = 64) {
    cv::Mat image(rows, cols, type);
    cv::randu(image, 0, 200);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    return image;
}

inline cv::Mat to_rgb(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, bgr.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    return rgb;
}

inline bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A uniform picture the test hands out as a restoration result, told apart by its colour.
inline cv::Mat uniform(const cv::Mat& like, double value) {
    return cv::Mat(like.size(), like.type(), cv::Scalar::all(value));
}

}  // namespace nivelux
