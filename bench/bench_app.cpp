// Times what the user waits for after letting go of a slider on a 5184 x 3456 photo: from the
// release to the restored picture painted in the window, against the restoration alone measured
// in the same run (on its own, and paired with each release: restoration_ms and ratio). While the
// job runs, a 5 ms timer on the user-interface thread records how late it fires; the longest delay
// (max_stall_ms) is the longest the window stood still, including the completion that installs and
// draws the result.
//
// Also: the window's longest stall while it saves that photo as PNG and as TIFF, beside a sleeping
// thread's (what the machine alone makes any thread wait); and the time from an open of the photo
// to its restored picture with two CPU-bound programs of normal priority running beside the
// window, against the same open on the quiet machine, in the same run (loaded_over_quiet); and
// the window's longest stall during CLAHE of a 16000 x 16000 photo after twenty opens.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/dialogs.h"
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

// Answers Save's dialog with a name the benchmark chooses; no dialog is ever shown.
class AnsweringDialogs : public nivelux::Dialogs {
public:
    QString open_file(QWidget*, const QString&, const QString&,
                      const QList<nivelux::FileFilter>&) override {
        return open_answer;
    }
    QString save_file(QWidget*, const QString&, const QString&, const QString&, const QString&,
                      const QList<nivelux::FileFilter>&) override {
        return save_answer;
    }
    void show_error(QWidget*, const QString&, const QString& message) override {
        state_error = message;
    }
    QString open_answer;
    QString save_answer;
    QString state_error;
};

std::filesystem::path scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_app_XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

void wait_until_no_job(const nivelux::App& app) {
    while (app.has_jobs_running()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
}

// The photo, restored, in a window; Save then writes it under `extension`.
void BM_save_stall(benchmark::State& state, const char* extension) {
    AnsweringDialogs dialogs;
    nivelux::App app(dialogs);
    app.show();
    QCoreApplication::processEvents();
    app.img = photo();
    app.file_path = "photo.png";
    app.update_image(true);
    wait_until_idle(app);
    const std::filesystem::path folder = scratch_folder();
    dialogs.save_answer =
        QString::fromStdString((folder / (std::string("saved") + extension)).string());

    double worst_stall_ms = 0;
    double sleeper_ms = 0;
    for (auto _ : state) {
        SleeperProbe sleeper;
        StallProbe probe;
        app.save_image();
        wait_until_no_job(app);
        worst_stall_ms = std::max(worst_stall_ms, static_cast<double>(probe.worst_ms()));
        sleeper_ms = std::max(sleeper_ms, static_cast<double>(sleeper.stop()));
    }
    if (!dialogs.state_error.isEmpty()) {
        state.SkipWithError(dialogs.state_error.toStdString().c_str());
    }
    std::filesystem::remove_all(folder);
    state.counters["max_stall_ms"] = worst_stall_ms;
    state.counters["sleeper_max_ms"] = sleeper_ms;
}
BENCHMARK_CAPTURE(BM_save_stall, png, ".png")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_save_stall, tiff, ".tif")->Unit(benchmark::kMillisecond)->Iterations(1);

// Two programs of normal priority that keep both cores busy for as long as they live, as a build
// or a batch run in a terminal would.
class CompetingLoad {
public:
    explicit CompetingLoad(int programs) {
        for (int i = 0; i < programs; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                volatile unsigned long spin = 0;
                for (;;) {
                    spin = spin + 1;
                }
            }
            if (child > 0) {
                children_.push_back(child);
            }
        }
    }
    ~CompetingLoad() {
        for (pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    CompetingLoad(const CompetingLoad&) = delete;
    CompetingLoad& operator=(const CompetingLoad&) = delete;

private:
    std::vector<pid_t> children_;
};

// Seconds from an open of `path` to its restored picture, and the window's longest stall then.
std::pair<double, double> open_to_picture(nivelux::App& app, const std::filesystem::path& path) {
    StallProbe probe;
    const auto start = std::chrono::steady_clock::now();
    app.open_image(path);
    wait_until_no_job(app);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), static_cast<double>(probe.worst_ms())};
}

void BM_open_to_picture_under_load(benchmark::State& state) {
    AnsweringDialogs dialogs;
    nivelux::App app(dialogs);
    app.show();
    QCoreApplication::processEvents();
    const std::filesystem::path folder = scratch_folder();
    const std::filesystem::path path = folder / "photo.png";
    cv::imwrite(path.string(), photo());

    // Each loaded open is paired with a quiet one just before it, so that both see the machine
    // in the same state otherwise.
    double quiet_s = 0;
    double loaded_s = 0;
    double worst_stall_ms = 0;
    double sleeper_ms = 0;
    for (auto _ : state) {
        quiet_s += open_to_picture(app, path).first;
        const CompetingLoad load(2);
        SleeperProbe sleeper;
        const auto [seconds, stall_ms] = open_to_picture(app, path);
        sleeper_ms = std::max(sleeper_ms, static_cast<double>(sleeper.stop()));
        state.SetIterationTime(seconds);
        loaded_s += seconds;
        worst_stall_ms = std::max(worst_stall_ms, stall_ms);
    }
    std::filesystem::remove_all(folder);
    state.counters["quiet_ms"] = 1000 * quiet_s / state.iterations();
    state.counters["loaded_over_quiet"] = loaded_s / quiet_s;
    state.counters["max_stall_ms"] = worst_stall_ms;
    state.counters["sleeper_max_ms"] = sleeper_ms;
}
BENCHMARK(BM_open_to_picture_under_load)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The window's longest stall while CLAHE enhances a 16000 x 16000 photo, in a window that first
// opened twenty large photos (8000 to 14000 pixels square): gigabytes of freed pictures behind
// the heap. Their restorations are stood in for by copies, which take the same memory in a
// fraction of the time; the CLAHE is the real one.
void BM_clahe_stall_after_opens(benchmark::State& state) {
    constexpr int kOpens = 20;
    constexpr int kSide = 16000;
    nivelux::ImageOperations operations;
    operations.restore = [](const cv::Mat& image, double p, double q, double K) {
        return image.cols >= kSide / 2 ? image.clone()
                                       : nivelux::restore_image_frequency_domain(image, p, q, K);
    };
    AnsweringDialogs dialogs;
    nivelux::App app(dialogs, operations);
    app.show();
    QCoreApplication::processEvents();
    const std::filesystem::path folder = scratch_folder();
    // Large photos of several sizes, each restored and shown in turn, as a day's opens leave the
    // heap; the last is the 16000 x 16000 one.
    for (int i = 0; i <= kOpens; ++i) {
        const int side = i == kOpens ? kSide : kSide / 2 + (i % 4) * kSide / 8;
        cv::Mat large(side, side, CV_8UC3);
        cv::resize(photo(), large, large.size(), 0, 0, cv::INTER_LINEAR);
        app.img = large;
        app.file_path = folder / "large.png";
        app.update_image(true);
        wait_until_no_job(app);
    }

    double worst_stall_ms = 0;
    double sleeper_ms = 0;
    for (auto _ : state) {
        SleeperProbe sleeper;
        StallProbe probe;
        const auto start = std::chrono::steady_clock::now();
        app._select_clahe(1.5);
        wait_until_no_job(app);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The freeing and the heap's return after the picture is shown count too.
        QEventLoop settle;
        QTimer::singleShot(2000, &settle, &QEventLoop::quit);
        settle.exec();
        worst_stall_ms = std::max(worst_stall_ms, static_cast<double>(probe.worst_ms()));
        sleeper_ms = std::max(sleeper_ms, static_cast<double>(sleeper.stop()));
    }
    if (!dialogs.state_error.isEmpty()) {
        state.SkipWithError(dialogs.state_error.toStdString().c_str());
    }
    std::filesystem::remove_all(folder);
    state.counters["max_stall_ms"] = worst_stall_ms;
    state.counters["sleeper_max_ms"] = sleeper_ms;
}
BENCHMARK(BM_clahe_stall_after_opens)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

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
