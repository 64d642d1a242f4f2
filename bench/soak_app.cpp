// A soak run of the window: on a 5184 x 3456 photo, slider releases, arrow presses and CLAHE
// presses are fired every few milliseconds, far faster than the jobs finish, and then the jobs
// are left to drain. It reports
// - max_stall_ms: the longest a 5 ms timer on the user-interface thread fired late, i.e. the
//   longest the window stood still, against the same for one release on its own, measured in
//   the same run before the burst, and against the worst delay of a thread that only sleeps,
//   during the same burst;
// - the process's peak resident size against the jobs' memory budget;
// - whether the picture shown at the end is the result of the job that finished last;
// - the resident size after the drain against the size before the burst.
//
// usage: soak_app [ACTIONS [BUDGET_MIB]]   (200 actions and the program's own budget by default)

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/qt_dialogs.h"
#include "app/widgets/stepped_slider.h"
#include "jobs/process_policy.h"
#include "pipeline/memory_budget.h"
#include "stall_probe.h"
#include "view/image_canvas.h"

namespace {

using namespace nivelux;

const cv::Size PHOTO(5184, 3456);
constexpr int ACTION_INTERVAL_MS = 20;

cv::Mat photo() {
    cv::Mat noise(PHOTO, CV_8UC3);
    cv::RNG(1).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(9, 9), 0);
    return noise;
}

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peak_resident_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The real operations, counted, remembering a fingerprint of the result that returned last.
struct JobLog {
    std::atomic<int> returned{0};
    std::mutex mutex;
    cv::Scalar last_sum;
    bool last_was_clahe = false;

    void record(const cv::Mat& result, bool clahe) {
        const cv::Scalar sum = cv::sum(result);
        std::lock_guard lock(mutex);
        last_sum = sum;
        last_was_clahe = clahe;
        ++returned;
    }
};

ImageOperations logged_operations(const std::shared_ptr<JobLog>& log) {
    ImageOperations real;
    ImageOperations logged;
    logged.restore = [real, log](const cv::Mat& image, double p, double q, double K) {
        cv::Mat result = real.restore(image, p, q, K);
        log->record(result, false);
        return result;
    };
    logged.clahe = [real, log](const cv::Mat& image, double clip, cv::Size grid) {
        cv::Mat result = real.clahe(image, clip, grid);
        log->record(result, true);
        return result;
    };
    return logged;
}

QPushButton* arrow(SteppedSlider* slider, const QString& text) {
    for (QPushButton* button : slider->parentWidget()->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Runs the event loop as the application's own loop does, asleep between events, until `done`.
// Spinning on processEvents instead would make the user-interface thread a busy thread in the
// scheduler's eyes, to be preempted for whole time slices, and the stalls measured would be the
// harness's own. The tick wakes the loop for conditions that no event announces.
template <typename Predicate>
void process_until(Predicate done) {
    QTimer tick;
    tick.start(10);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    process_until([&] { return clock.elapsed() >= ms; });
}

// The sum of every sample of a picture, whatever its channel order.
double total(const cv::Scalar& sum) {
    return sum[0] + sum[1] + sum[2] + sum[3];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    nivelux::apply_window_process_policy();
    QApplication application(argc, argv);
    const int actions = argc > 1 ? std::stoi(argv[1]) : 200;
    const std::size_t budget_bytes =
        argc > 2 ? std::stoull(argv[2]) << 20 : default_memory_budget_bytes();

    auto log = std::make_shared<JobLog>();
    auto budget = std::make_shared<MemoryBudget>(budget_bytes);
    QtDialogs dialogs;  // never shown: the photo is installed directly
    App app(dialogs, logged_operations(log), budget);
    app.show();
    app.img = photo();
    app.update_image(true);
    process_until([&] { return log->returned == 1 && !app.is_busy(); });
    settle(500);

    // The reference: one release alone.
    qint64 alone_stall_ms = 0;
    {
        StallProbe probe;
        emit app.K_slider->released();
        process_until([&] { return log->returned == 2 && !app.is_busy(); });
        settle(200);
        alone_stall_ms = probe.worst_ms();
    }
    settle(500);
    const std::size_t resident_before = resident_bytes();

    QPushButton* up = arrow(app.p_slider, QStringLiteral("↑"));
    QPushButton* down = arrow(app.p_slider, QStringLiteral("↓"));
    std::vector<QPushButton*> clahe;
    for (const auto& [clip, button] : app.clahe_buttons) {
        clahe.push_back(button);
    }

    // Every action asks for a job: a release, an arrow (alternately up and down, so the value
    // stays inside the range) or a CLAHE button.
    int fired = 0;
    QTimer actor;
    QObject::connect(&actor, &QTimer::timeout, [&] {
        switch (fired % 3) {
            case 0:
                emit app.K_slider->released();
                break;
            case 1:
                (fired / 3 % 2 == 0 ? up : down)->click();
                break;
            default:
                clahe[static_cast<std::size_t>(fired / 3) % clahe.size()]->click();
        }
        if (++fired == actions) {
            actor.stop();
        }
    });

    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    SleeperProbe sleeper;
    actor.start(ACTION_INTERVAL_MS);
    process_until([&] { return fired == actions; });
    const double firing_s = clock.elapsed() / 1000.0;
    // A CLAHE pressed while a restoration is pending waits for it rather than starting a job of
    // its own, so the burst starts fewer jobs than it fires actions.
    process_until([&] { return !app.has_jobs_running() && budget->in_use() == 0; });
    settle(500);  // the last completions
    const double drain_s = clock.elapsed() / 1000.0;
    const qint64 stall_ms = probe.worst_ms();
    const qint64 sleeper_ms = sleeper.stop();
    const std::size_t resident_after = resident_bytes();
    const std::size_t peak = peak_resident_bytes();

    const ImageCanvas& canvas = *app.canvas;
    const bool clahe_shown = canvas.view_mode == ViewMode::clahe;
    const cv::Mat& shown = clahe_shown ? canvas.clahe_image : canvas.proc_image;
    const bool last_shown =
        clahe_shown == log->last_was_clahe && total(cv::sum(shown)) == total(log->last_sum);

    std::printf("actions fired             %d in %.1f s, their %d jobs drained after %.1f s\n",
                actions, firing_s, log->returned - 2, drain_s);
    std::printf("max_stall_ms              %lld (limit 50) = %.1f x one release alone (%lld ms)\n",
                static_cast<long long>(stall_ms),
                static_cast<double>(stall_ms) / std::max<qint64>(alone_stall_ms, 1),
                static_cast<long long>(alone_stall_ms));
    std::printf("sleeping thread's worst   %lld ms over the same burst\n",
                static_cast<long long>(sleeper_ms));
    std::printf("budget                    %.0f MiB (one restoration job: %.0f MiB)\n",
                mib(budget_bytes),
                mib(restoration_job_peak_bytes(PHOTO.height, PHOTO.width, 3, 1)));
    std::printf("resident before burst     %.0f MiB\n", mib(resident_before));
    std::printf("peak resident             %.0f MiB = before + %.2f x budget\n", mib(peak),
                static_cast<double>(peak - resident_before) / static_cast<double>(budget_bytes));
    std::printf("resident after drain      %.0f MiB = %.3f x before (limit 1.10)\n",
                mib(resident_after),
                static_cast<double>(resident_after) / static_cast<double>(resident_before));
    std::printf("last finished job shown   %s (%s)\n", last_shown ? "yes" : "NO",
                log->last_was_clahe ? "CLAHE" : "restoration");

    // Opening the photo from a PNG file: the decode runs on a worker, so the window goes on
    // answering while it lasts.
    const std::string png = (std::filesystem::temp_directory_path() / "nivelux_soak.png").string();
    cv::imwrite(png, photo());
    qint64 open_stall_ms = 0;
    clock.restart();
    {
        StallProbe open_probe;
        app.open_image(png);
        process_until([&] { return !app.is_opening() && !app.has_jobs_running(); });
        open_stall_ms = open_probe.worst_ms();
    }
    std::remove(png.c_str());
    std::printf(
        "open of the photo's PNG   max stall %lld ms over %.1f s of decoding and restoring\n",
        static_cast<long long>(open_stall_ms), clock.elapsed() / 1000.0);
    return last_shown ? 0 : 1;
}
