// Times the program's own concurrency mechanisms against the forms Qt and OpenCV provide, with
// the same work on both sides and in the same run, so that their ratios mean something on a
// shared, noisy machine:
//   - parallel_rows against cv::parallel_for_ and QtConcurrent::blockingMap, over the row and
//     column passes of a restoration and over a whole restoration;
//   - run_job against QtConcurrent::run with a QFutureWatcher and against a QThreadPool task that
//     posts its completion, for a job that does nothing: the round trip to the completion on the
//     main thread, and the main thread's time to start one;
//   - DeferredRelease against a QThreadPool task that owns the image, at the window's priority
//     and at the jobs', and against freeing it in place: the caller's time to hand over a 60 MB
//     picture;
//   - before the timings, whether a running pool task keeps the process from ending, checked in
//     child processes.
// Run with --benchmark_enable_random_interleaving=true so that a burst of load from elsewhere
// falls on every form alike; the passes and restorations go further and alternate their forms
// round by round (see compare_in_rounds).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "enhance/fft_plane.h"
#include "enhance/huge_pages.h"
#include "enhance/parallel_rows.h"
#include "enhance/restoration_filter.h"
#include "enhance/restore_image_frequency_domain.h"
#include "jobs/deferred_release.h"
#include "jobs/exit_abandoning_jobs.h"
#include "jobs/run_job.h"

namespace {

constexpr double kP = 0.33;
constexpr double kQ = 0.5;
constexpr double kK = 0.04;
// A 20-megapixel fundus camera's picture, rows x cols.
constexpr int kPhotoRows = 3456;
constexpr int kPhotoCols = 5184;
constexpr int kRepetitions = 5;

// How a pass is spread over the cores.
enum class Spread { own_threads, opencv, qt };

const char* spread_name(Spread how) {
    switch (how) {
        case Spread::own_threads:
            return "parallel_rows";
        case Spread::opencv:
            return "cv::parallel_for_";
        default:
            return "QtConcurrent::blockingMap";
    }
}

// Calls body(r) for every r in [begin, end), each library left to its own chunking, as a
// developer using it would.
template <typename Body>
void spread_rows(Spread how, int begin, int end, const Body& body) {
    switch (how) {
        case Spread::own_threads:
            nivelux::parallel_rows(begin, end, body);
            break;
        case Spread::opencv:
            cv::parallel_for_(cv::Range(begin, end), [&](const cv::Range& range) {
                for (int r = range.start; r < range.end; ++r) {
                    body(r);
                }
            });
            break;
        case Spread::qt: {
            std::vector<int> rows(static_cast<std::size_t>(std::max(end - begin, 0)));
            std::iota(rows.begin(), rows.end(), begin);
            QtConcurrent::blockingMap(rows, [&](int& r) { body(r); });
            break;
        }
    }
}

// ---- The column pass: the plane's own band work, with the spreading swapped. ----

// The libraries hand out ranges, not workers, so a worker keeps its band where it can find it.
nivelux::FftPlane::Band& this_threads_band(const nivelux::FftPlane& plane) {
    thread_local std::unique_ptr<nivelux::FftPlane::Band> band;
    thread_local int band_rows = -1;
    if (!band || band_rows != plane.rows()) {
        band = std::make_unique<nivelux::FftPlane::Band>(plane.make_band());
        band_rows = plane.rows();
    }
    return *band;
}

void filter_columns(nivelux::FftPlane& plane, const cv::Mat& filter, Spread how) {
    const int bands = plane.column_bands();
    const auto one_band = [&](int band_index, nivelux::FftPlane::Band& band) {
        plane.filter_column_band(filter, band_index, band);
    };
    switch (how) {
        case Spread::own_threads:
            nivelux::parallel_rows(
                0, bands, 1, [&plane] { return plane.make_band(); }, one_band);
            break;
        case Spread::opencv:
            cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
                nivelux::FftPlane::Band& band = this_threads_band(plane);
                for (int b = range.start; b < range.end; ++b) {
                    one_band(b, band);
                }
            });
            break;
        case Spread::qt: {
            std::vector<int> indices(static_cast<std::size_t>(bands));
            std::iota(indices.begin(), indices.end(), 0);
            QtConcurrent::blockingMap(indices,
                                      [&](int& b) { one_band(b, this_threads_band(plane)); });
            break;
        }
    }
}

// ---- The restoration of an 8-bit picture, as restore_image_frequency_domain does it. ----

void load_row(const cv::Mat& image, int channel, int r, double* target) {
    const uchar* source = image.ptr<uchar>(r) + channel;
    const int channels = image.channels(), cols = image.cols;
    for (int c = 0; c < cols; ++c) {
        target[c] = static_cast<float>(source[static_cast<std::ptrdiff_t>(c) * channels]);
    }
}

void store_row(const double* source, double scale, int channel, int r, cv::Mat& result) {
    uchar* target = result.ptr<uchar>(r) + channel;
    const int channels = result.channels(), cols = result.cols;
    for (int c = 0; c < cols; ++c) {
        const double sample = static_cast<float>(source[c] * scale);
        target[static_cast<std::ptrdiff_t>(c) * channels] =
            static_cast<uchar>(std::min(std::max(sample, 0.0), 255.0));
    }
}

cv::Mat restore(const cv::Mat& image, Spread how) {
    cv::Mat result(image.size(), image.type());
    nivelux::advise_huge_pages(result.data, result.total() * result.elemSize());
    const cv::Mat filter = nivelux::restoration_filter(image.rows, image.cols, kP, kQ, kK);
    const double scale = 1.0 / (static_cast<double>(image.rows) * image.cols);
    nivelux::FftPlane plane(image.rows, image.cols);
    spread_rows(how, 0, image.rows, [&](int r) {
        load_row(image, 0, r, plane.row(r));
        plane.forward_row(r);
    });
    for (int channel = 0; channel < image.channels(); ++channel) {
        filter_columns(plane, filter, how);
        const bool more = channel + 1 < image.channels();
        spread_rows(how, 0, image.rows, [&](int r) {
            plane.inverse_row(r);
            store_row(plane.row(r), scale, channel, r, result);
            if (more) {
                load_row(image, channel + 1, r, plane.row(r));
                plane.forward_row(r);
            }
        });
    }
    return result;
}

cv::Mat noise_image(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// The copies above are only worth timing if they do exactly the program's work.
bool copies_match_the_program() {
    const cv::Mat image = noise_image(301, 457);
    const cv::Mat expected = nivelux::restore_image_frequency_domain(image, kP, kQ, kK);
    for (const Spread how : {Spread::own_threads, Spread::opencv, Spread::qt}) {
        if (cv::norm(restore(image, how), expected, cv::NORM_INF) != 0) {
            std::fprintf(stderr, "the %s copy of the restoration differs from the program's\n",
                         spread_name(how));
            return false;
        }
    }
    return true;
}

// ---- Spreading the restoration's passes. ----

// The machine is shared, and its load drifts over seconds; timing each form apart would compare
// different loads. So every round of a benchmark runs each form once, in an order that rotates
// from round to round, and the counters give each form's median, over the rounds, of its time
// divided by parallel_rows' time in the same round (`<form>/own`), and its median time in
// milliseconds (`<form>_ms`). The benchmark's own time is that of a whole round.
struct Form {
    std::string name;
    std::function<void()> run;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void compare_in_rounds(benchmark::State& state, const std::vector<Form>& forms) {
    std::vector<std::vector<double>> seconds(forms.size()), ratios(forms.size());
    std::size_t round = 0;
    for (auto _ : state) {
        std::vector<double> taken(forms.size());
        for (std::size_t k = 0; k < forms.size(); ++k) {
            const std::size_t form = (k + round) % forms.size();
            const auto started = std::chrono::steady_clock::now();
            forms[form].run();
            taken[form] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        for (std::size_t form = 0; form < forms.size(); ++form) {
            seconds[form].push_back(taken[form]);
            ratios[form].push_back(taken[form] / taken[0]);
        }
        ++round;
    }
    for (std::size_t form = 0; form < forms.size(); ++form) {
        state.counters[forms[form].name + "_ms"] = median(seconds[form]) * 1e3;
        if (form > 0) {
            state.counters[forms[form].name + "/own"] = median(ratios[form]);
        }
    }
}

// The short names the counters go by; the first is the mechanism under test.
constexpr const char* kSpreadShort[] = {"own", "cv", "qt"};

// A whole restoration of a 20-megapixel photo: the program's own, and the copy spread each way.
void BM_restore(benchmark::State& state) {
    static const cv::Mat image = noise_image(kPhotoRows, kPhotoCols);
    std::vector<Form> forms;
    for (const Spread how : {Spread::own_threads, Spread::opencv, Spread::qt}) {
        forms.push_back({kSpreadShort[static_cast<int>(how)], [how] {
                             cv::Mat result = restore(image, how);
                             benchmark::DoNotOptimize(result.data);
                         }});
    }
    forms.push_back({"program", [] {
                         cv::Mat result =
                             nivelux::restore_image_frequency_domain(image, kP, kQ, kK);
                         benchmark::DoNotOptimize(result.data);
                     }});
    compare_in_rounds(state, forms);
}
BENCHMARK(BM_restore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void random_plane(nivelux::FftPlane& plane) {
    cv::RNG rng(2);
    for (int r = 0; r < plane.rows(); ++r) {
        cv::Mat row(1, 2 * plane.spectrum_cols(), CV_64F, plane.row(r));
        rng.fill(row, cv::RNG::UNIFORM, -1.0, 1.0);
    }
}

// One row pass: each row's samples loaded and transformed. Args: rows, cols.
void BM_row_pass(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
    nivelux::FftPlane samples(rows, cols), plane(rows, cols);
    random_plane(samples);
    const std::size_t row_bytes = sizeof(double) * cols;
    std::vector<Form> forms;
    for (const Spread how : {Spread::own_threads, Spread::opencv, Spread::qt}) {
        forms.push_back({kSpreadShort[static_cast<int>(how)], [&, how] {
                             spread_rows(how, 0, rows, [&](int r) {
                                 std::memcpy(plane.row(r), samples.row(r), row_bytes);
                                 plane.forward_row(r);
                             });
                             benchmark::ClobberMemory();
                         }});
    }
    compare_in_rounds(state, forms);
}

// One column pass, the plane's band work spread each way and FftPlane::filter_columns itself. The
// filter scales by 1 / rows, which undoes the unscaled round trip, so the values neither grow nor
// shrink however often the pass runs. Args: rows, cols.
void BM_column_pass(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
    nivelux::FftPlane plane(rows, cols);
    random_plane(plane);
    const cv::Mat filter(rows / 2 + 1, cols / 2 + 1, CV_64F, cv::Scalar(1.0 / rows));
    std::vector<Form> forms;
    for (const Spread how : {Spread::own_threads, Spread::opencv, Spread::qt}) {
        forms.push_back({kSpreadShort[static_cast<int>(how)], [&, how] {
                             filter_columns(plane, filter, how);
                             benchmark::ClobberMemory();
                         }});
    }
    nivelux::RowWorkers workers(nivelux::usable_cores());
    forms.push_back({"program", [&] {
                         plane.filter_columns(filter, workers);
                         benchmark::ClobberMemory();
                     }});
    compare_in_rounds(state, forms);
}

void photo_and_small_planes(benchmark::internal::Benchmark* bench) {
    bench->Args({kPhotoRows, kPhotoCols})->Args({512, 512});
    bench->MinTime(1.0)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
    bench->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_row_pass)->Apply(photo_and_small_planes);
BENCHMARK(BM_column_pass)->Apply(photo_and_small_planes);

// ---- Starting a job and getting its completion back on the main thread. ----

enum class Start { run_job, future_watcher, pool_and_post };

const char* start_name(Start how) {
    switch (how) {
        case Start::run_job:
            return "run_job";
        case Start::future_watcher:
            return "QtConcurrent::run+QFutureWatcher";
        default:
            return "QThreadPool+invokeMethod";
    }
}

// Starts a job that does nothing, and whose
// completion sets `done`. Returns the watcher, if the form needs one, for the caller to drop
// once the completion has run.
std::unique_ptr<QObject> start_job(Start how, QObject* receiver, bool& done) {
    auto work = [&done]() -> nivelux::Completion { return [&done] { done = true; }; };
    switch (how) {
        case Start::run_job:
            nivelux::run_job(receiver, nullptr, work, [] {});
            return nullptr;
        case Start::future_watcher: {
            auto watcher = std::make_unique<QFutureWatcher<nivelux::Completion>>();
            auto* raw = watcher.get();
            QObject::connect(raw, &QFutureWatcherBase::finished, receiver,
                             [raw] { raw->result()(); });
            raw->setFuture(QtConcurrent::run(work));
            return watcher;
        }
        default: {
            QPointer<QObject> guard(receiver);
            QThreadPool::globalInstance()->start([guard, work] {
                nivelux::Completion completion = work();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [guard, completion] {
                        if (guard) {
                            completion();
                        }
                    },
                    Qt::QueuedConnection);
            });
            return nullptr;
        }
    }
}

void wait_until(const bool& done) {
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// From the start of a job to its completion running on the main thread.
void BM_job_round_trip(benchmark::State& state) {
    const auto how = static_cast<Start>(state.range(0));
    QObject receiver;
    for (auto _ : state) {
        bool done = false;
        const std::unique_ptr<QObject> watcher = start_job(how, &receiver, done);
        wait_until(done);
    }
    state.SetLabel(start_name(how));
}
BENCHMARK(BM_job_round_trip)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The main thread's time to start a job; the wait for its completion is not counted.
void BM_job_start(benchmark::State& state) {
    const auto how = static_cast<Start>(state.range(0));
    QObject receiver;
    for (auto _ : state) {
        bool done = false;
        const auto started = std::chrono::steady_clock::now();
        const std::unique_ptr<QObject> watcher = start_job(how, &receiver, done);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        wait_until(done);
    }
    state.SetLabel(start_name(how));
}
BENCHMARK(BM_job_start)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

// ---- Handing a replaced picture over to be freed elsewhere. ----

enum class Release { deferred_release, pool_task, in_place };

const char* release_name(Release how) {
    switch (how) {
        case Release::deferred_release:
            return "DeferredRelease";
        case Release::pool_task:
            return "QThreadPool task";
        default:
            return "freed on the caller";
    }
}

void hand_over(Release how, cv::Mat picture, nivelux::DeferredRelease& releaser,
               QThreadPool& pool) {
    switch (how) {
        case Release::deferred_release: {
            // Not release({picture}): an initializer list only copies, and its own reference,
            // dropped here after the release thread's, would free the picture on this thread.
            std::vector<cv::Mat> images;
            images.push_back(std::move(picture));
            releaser.release(std::move(images));
            break;
        }
        case Release::pool_task:
            pool.start([held = std::move(picture)] {});
            break;
        case Release::in_place:
            picture.release();
            break;
    }
}

// The caller's time to be rid of a 60 MB picture whose pages have all been touched. The mean
// counts the stalls of a few milliseconds that a loaded machine deals out to any thread now and
// then; the median hand-over (median_us) is the mechanism's own cost, the worst (worst_us) the
// stall the window would see.
void BM_release(benchmark::State& state) {
    const auto how = static_cast<Release>(state.range(0));
    nivelux::DeferredRelease releaser;
    // A pool of its own, as the window's release has.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::vector<double> seconds_taken;
    for (auto _ : state) {
        cv::Mat picture(4000, 5000, CV_8UC3);
        picture.setTo(cv::Scalar::all(static_cast<double>(state.iterations() % 256)));
        const auto started = std::chrono::steady_clock::now();
        hand_over(how, std::move(picture), releaser, pool);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        seconds_taken.push_back(seconds);
        releaser.wait_until_idle();
        pool.waitForDone();
    }
    std::sort(seconds_taken.begin(), seconds_taken.end());
    if (!seconds_taken.empty()) {
        state.counters["median_us"] = seconds_taken[seconds_taken.size() / 2] * 1e6;
        state.counters["worst_us"] = seconds_taken.back() * 1e6;
    }
    state.SetLabel(release_name(how));
}
BENCHMARK(BM_release)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

// ---- Does a running pool task keep the process from ending? ----

constexpr int kTaskMilliseconds = 3000;

void sleeping_task() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTaskMilliseconds));
}

// Runs in a child process: starts a task that outlasts main, then ends the way `ending` says.
int exit_probe(int argc, char** argv, const std::string& ending) {
    QCoreApplication application(argc, argv);
    if (ending == "own-pool") {
        QThreadPool pool;
        pool.start(sleeping_task);
        return 0;
    }
    if (ending == "detached-thread") {
        std::thread(sleeping_task).detach();
        return 0;
    }
    QThreadPool::globalInstance()->start(sleeping_task);
    if (ending == "global-pool-quick-exit") {
        nivelux::exit_abandoning_jobs(0);
    }
    return 0;
}

void report_exit_probes(const char* self) {
    const struct {
        const char* ending;
        const char* what;
    } probes[] = {
        {"detached-thread", "detached std::thread, return from main"},
        {"global-pool", "global QThreadPool task, return from main"},
        {"own-pool", "own QThreadPool destroyed, return from main"},
        {"global-pool-quick-exit",
         "global QThreadPool task, exit_abandoning_jobs with the application alive"},
    };
    std::printf("A task running for %d ms when the process ends:\n", kTaskMilliseconds);
    for (const auto& probe : probes) {
        QProcess child;
        QElapsedTimer timer;
        timer.start();
        child.start(QString::fromLocal8Bit(self), {"--exit-probe", probe.ending});
        const bool finished =
            child.waitForStarted() && child.waitForFinished(4 * kTaskMilliseconds);
        const qint64 elapsed = timer.elapsed();
        const bool waited = !finished || elapsed >= kTaskMilliseconds;
        std::printf("  %-76s ended after %5lld ms: %s\n", probe.what,
                    static_cast<long long>(elapsed),
                    waited ? "WAITED for the task" : "did not wait");
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
    }
    std::fflush(stdout);
}

// The line of OpenCV's build information that names the pool behind cv::parallel_for_.
std::string opencv_parallel_framework() {
    const std::string& info = cv::getBuildInformation();
    const std::size_t start = info.find("Parallel framework:");
    if (start == std::string::npos) {
        return "parallel framework unknown";
    }
    const std::size_t end = info.find('\n', start);
    std::string line = info.substr(start, end - start);
    line.erase(
        std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        line.end());
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--exit-probe") == 0) {
        return exit_probe(argc, argv, argv[2]);
    }
    QCoreApplication application(argc, argv);
    std::printf("OpenCV %s, %d threads; QThreadPool: %d threads\n",
                opencv_parallel_framework().c_str(), cv::getNumThreads(),
                QThreadPool::globalInstance()->maxThreadCount());
    if (!copies_match_the_program()) {
        return EXIT_FAILURE;
    }
    report_exit_probes(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
