// Times what the user waits for after letting go of a slider on a 5184 x 3456 photo: from the
// release to the restored picture painted in the window, against the restoration alone measured
// in the same run (on its own, and paired with each release: restoration_ms and ratio). While the
// job runs, a 5 ms timer on the user-interface thread records how late it fires; the longest delay
// (max_stall_ms) is the longest the window stood still, including the completion that installs and
// draws the result.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/qt_dialogs.h"
#include "app/widgets/stepped_slider.h"
#include "enhance/restore_image_frequency_domain.h"
#include "jobs/process_policy.h"
#include "stall_probe.h"

namespace {

const cv::Size PHOTO(5184, 3456);

const cv::Mat& photo() {
    static const cv::Mat image = [] {
        cv::Mat noise(PHOTO, CV_8UC3);
        cv::RNG(1).fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, noise, cv::Size(9, 9), 0);
        return noise;
    }();
    return image;
}

void wait_until_idle(const nivelux::App& app) {
    while (app.is_busy()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The completion asked for a repaint; let it happen, it is part of what the user waits for.
    QCoreApplication::processEvents();
}

void BM_restoration_alone(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(nivelux::restore_image_frequency_domain(photo(), 0.34, 0.6, 0.04));
    }
}
BENCHMARK(BM_restoration_alone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_release_to_picture(benchmark::State& state) {
    nivelux::QtDialogs dialogs;  // never shown: the photo is installed directly
    nivelux::App app(dialogs);
    app.show();
    QCoreApplication::processEvents();
    app.img = photo();
    app.update_image(true);
    wait_until_idle(app);

    // The machine is shared: each release is paired with a restoration alone timed just before
    // it, so that both see the same load, and the pair's ratio is reported.
    double worst_stall_ms = 0;
    double restoration_s = 0;
    double picture_s = 0;
    for (auto _ : state) {
        const auto alone_start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nivelux::restore_image_frequency_domain(photo(), 0.34, 0.6, 0.04));
        const std::chrono::duration<double> alone = std::chrono::steady_clock::now() - alone_start;

        StallProbe probe;
        const auto start = std::chrono::steady_clock::now();
        emit app.K_slider->released();
        wait_until_idle(app);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        worst_stall_ms = std::max(worst_stall_ms, static_cast<double>(probe.worst_ms()));
        restoration_s += alone.count();
        picture_s += elapsed.count();
    }
    state.counters["max_stall_ms"] = worst_stall_ms;
    state.counters["restoration_ms"] = 1000 * restoration_s / state.iterations();
    state.counters["ratio"] = picture_s / restoration_s;
}
BENCHMARK(BM_release_to_picture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    nivelux::apply_window_process_policy();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the photo and lets the transform library settle before anything is timed.
    benchmark::DoNotOptimize(nivelux::restore_image_frequency_domain(photo(), 0.34, 0.6, 0.04));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
