// Throughput of nivelux-batch, in megapixels of photo per second, on a folder of 3456 x 5184
// JPEG photos, and its peak resident size. The program runs as a child process, as users run it,
// with its default --jobs and with --jobs 1. Compare rows of the same run (the machine is
// shared), not their absolute values; bench.sh interleaves the repetitions.
//
// The program keeps the transform plans it measures in the user's cache (here, one of the
// benchmark's own), so only the first run on a machine measures them, as over a data set the
// first few photos do. The rows measure the runs after that, on a cache one untimed run filled;
// first_run shows the first run itself, with the cache emptied before each repetition.
//
// Two optional rows put the numbers in context:
// - before: another build of nivelux-batch named by NIVELUX_BATCH_BEFORE (say, the last release),
//   with its own default --jobs;
// - python_reference: batch_reference.py, the same work as a numpy/scipy script, when a python3
//   that imports scipy and cv2 is found.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const cv::Size PHOTO(5184, 3456);
// Enough for each worker to reach the pace it keeps over a data set of thousands, where what it
// prepared for the photo before serves the next.
constexpr int PHOTOS = 8;

// Blurred noise compresses and decodes like a photo, unlike flat or pure random samples.
cv::Mat photo(int seed) {
    cv::Mat image(PHOTO, CV_8UC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 0);
    return image;
}

class PhotoFolder {
public:
    PhotoFolder() {
        std::string pattern = (fs::temp_directory_path() / "nivelux_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        fs::create_directory(root_ / "in");
        for (int i = 0; i < PHOTOS; ++i) {
            cv::imwrite((root_ / "in" / ("fundus" + std::to_string(i) + ".jpg")).string(),
                        photo(i));
        }
    }
    ~PhotoFolder() { fs::remove_all(root_); }

    fs::path input() const { return root_ / "in"; }
    fs::path cache() const { return root_ / "cache"; }
    fs::path fresh_output() const {
        const fs::path out = root_ / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        return out;
    }

private:
    fs::path root_;
};

const PhotoFolder& folder() {
    static const PhotoFolder photos;
    return photos;
}

struct Child {
    int exit_code = -1;
    double peak_megabytes = 0;
};

// Runs a program with its output discarded; the peak resident size is the child's own, which
// std::system's shell would hide.
Child run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Child child;
    if (error != 0) {
        return child;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        child.exit_code = WEXITSTATUS(status);
        child.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024;
    }
    return child;
}

std::vector<std::string> with_folders(std::vector<std::string> command) {
    command.push_back(folder().fresh_output().string());
    command.push_back(folder().input().string());
    return command;
}

enum class Cache { filled, empty };

// `command` is completed with the output folder and then the input folder.
void BM_Batch(benchmark::State& state, std::vector<std::string> command, Cache cache) {
    if (cache == Cache::filled) {
        run(with_folders(command));
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cache == Cache::empty) {
            fs::remove_all(folder().cache());
        }
        const std::vector<std::string> arguments = with_folders(command);
        state.ResumeTiming();
        const Child child = run(arguments);
        if (child.exit_code != 0) {
            state.SkipWithError("the batch failed");
            return;
        }
        peak = std::max(peak, child.peak_megabytes);
    }
    const double megapixels = PHOTOS * PHOTO.area() / 1e6;
    state.counters["MP/s"] = benchmark::Counter(
        megapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peak;
}

// The first python3 that has what the reference script needs, or none.
std::string python_with_scipy() {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        if (run({python, "-c", "import scipy.fft, cv2"}).exit_code == 0) {
            return python;
        }
    }
    return {};
}

void register_benchmark(const std::string& name, std::vector<std::string> command,
                        Cache cache = Cache::filled) {
    benchmark::RegisterBenchmark(name.c_str(), BM_Batch, std::move(command), cache)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

// The console table, followed by the program's rate over each comparison row's: the ratios the
// program is judged by. A row's rate is its median over the repetitions, or its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // In colour on a terminal only, as the default reporter.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const auto rate = run.counters.find("MP/s");
            if (rate != run.counters.end() && (median || run.run_type == Run::RT_Iteration)) {
                // The median comes after the repetitions and replaces them.
                rates_[run.run_name.function_name] = rate->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto program = rates_.find("BM_Batch/default_jobs");
        if (program == rates_.end()) {
            return;
        }
        std::printf("\nnivelux-batch (default jobs) against each row, by rate:\n");
        for (const auto& [name, rate] : rates_) {
            if (name != program->first && rate > 0) {
                std::printf("  %-36s %5.2fx\n", name.c_str(), program->second / rate);
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("XDG_CACHE_HOME", folder().cache().c_str(), 1);
    register_benchmark("BM_Batch/default_jobs", {NIVELUX_BATCH_PATH, "--output-dir"});
    register_benchmark("BM_Batch/default_jobs/first_run", {NIVELUX_BATCH_PATH, "--output-dir"},
                       Cache::empty);
    register_benchmark("BM_Batch/jobs:1", {NIVELUX_BATCH_PATH, "--jobs", "1", "--output-dir"});
    if (const char* before = std::getenv("NIVELUX_BATCH_BEFORE")) {
        register_benchmark("BM_Batch/before", {before, "--output-dir"});
    }
    if (const std::string python = python_with_scipy(); !python.empty()) {
        register_benchmark("BM_Batch/python_reference",
                           {python, NIVELUX_BATCH_REFERENCE, "--output-dir"});
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
