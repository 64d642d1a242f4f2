// Throughput of nivelux-batch, in megapixels of photo per second, and its peak resident size, on
// two folders of JPEG photos: eight of one size, 3456 x 5184, and fourteen whose sizes are spread
// from 0.3 to 18 megapixels with no two alike. The program runs as a child process, as users run
// it, with its default --jobs (and, on the first folder, --jobs 1). Compare rows of the same run
// (the machine is shared), not their absolute values; bench.sh interleaves the repetitions.
//
// The program keeps the transform plans it measures in the user's cache (here, one of the
// benchmark's own). Rows run either on a full cache, which holds measured plans for every size of
// the folder (measured here, before any row is timed, as the program itself measures them), or
// on an empty one (first_run), emptied before each repetition, as on a machine that meets these
// sizes for the first time.
//
// Further rows put the numbers in context:
// - before: another build of nivelux-batch named by NIVELUX_BATCH_BEFORE (say, the last release),
//   with its own default --jobs, on both caches;
// - python_reference: batch_reference.py, the same work as a numpy/scipy script, when a python3
//   that imports scipy and cv2 is found;
// - floor: floor_batch, only the work no batch can avoid (decode, FFTW's measured transforms,
//   the filter's multiply, encode) two photos at a time, on plans one untimed run measured.
// The table ends with the program's rate over each row's, folder by folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "enhance/fft_plane.h"
#include "enhance/fft_wisdom_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Enough for each worker to reach the pace it keeps over a data set of thousands, where what it
// prepared for the photo before serves the next.
constexpr int SAME_SIZE_PHOTOS = 8;
const cv::Size CAMERA(5184, 3456);
constexpr int MIXED_PHOTOS = 14;
constexpr double SMALLEST_MEGAPIXELS = 0.3;
constexpr double LARGEST_MEGAPIXELS = 18;

std::vector<cv::Size> same_sizes() {
    return std::vector<cv::Size>(SAME_SIZE_PHOTOS, CAMERA);
}

// Evenly spread on a log scale, 4:3 and 3:2 in turn, rounded to even sides as cameras give them.
std::vector<cv::Size> mixed_sizes() {
    std::vector<cv::Size> sizes;
    for (int i = 0; i < MIXED_PHOTOS; ++i) {
        const double megapixels =
            SMALLEST_MEGAPIXELS *
            std::pow(LARGEST_MEGAPIXELS / SMALLEST_MEGAPIXELS, i / (MIXED_PHOTOS - 1.0));
        const double aspect = i % 2 == 0 ? 4.0 / 3 : 3.0 / 2;
        const int rows = static_cast<int>(std::sqrt(megapixels * 1e6 / aspect) / 2) * 2;
        const int cols = static_cast<int>(rows * aspect / 2) * 2;
        sizes.emplace_back(cols, rows);
    }
    return sizes;
}

// Blurred noise compresses and decodes like a photo, unlike flat or pure random samples.
cv::Mat photo(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 0);
    return image;
}

class PhotoFolder {
public:
    PhotoFolder(const std::string& name, std::vector<cv::Size> sizes) : sizes_(std::move(sizes)) {
        std::string pattern =
            (fs::temp_directory_path() / ("nivelux_bench_" + name + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        fs::create_directory(root_ / "in");
        for (std::size_t i = 0; i < sizes_.size(); ++i) {
            cv::imwrite((root_ / "in" / ("fundus" + std::to_string(i) + ".jpg")).string(),
                        photo(sizes_[i], static_cast<int>(i)));
        }
    }
    ~PhotoFolder() { fs::remove_all(root_); }

    fs::path input() const { return root_ / "in"; }
    fs::path empty_cache() const { return root_ / "empty-cache"; }
    fs::path full_cache() const { return root_ / "full-cache"; }
    fs::path floor_wisdom() const { return root_ / "floor-wisdom"; }
    fs::path fresh_output() const {
        const fs::path out = root_ / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        return out;
    }
    double megapixels() const {
        double sum = 0;
        for (const cv::Size& size : sizes_) {
            sum += size.area() / 1e6;
        }
        return sum;
    }

    // Measures the plans of every size as the program would for a photo of it, and keeps them
    // where the program looks for them.
    void fill_full_cache() const {
        ::setenv("XDG_CACHE_HOME", full_cache().c_str(), 1);
        nivelux::FftWisdomFile wisdom(nivelux::FftWisdomFile::default_path());
        wisdom.load();
        for (const cv::Size& size : sizes_) {
            nivelux::FftPlane(size.height, size.width, nivelux::FftPlanning::measured);
        }
        wisdom.save_if_measured();
    }

private:
    std::vector<cv::Size> sizes_;
    fs::path root_;
};

const PhotoFolder& same_folder() {
    static const PhotoFolder photos("same", same_sizes());
    return photos;
}

const PhotoFolder& mixed_folder() {
    static const PhotoFolder photos("mixed", mixed_sizes());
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

enum class Cache { full, empty, floor };

// `command` is completed with the output folder and then the input folder.
void BM_Batch(benchmark::State& state, const PhotoFolder* folder, std::vector<std::string> command,
              Cache cache) {
    if (cache == Cache::floor) {
        command.insert(command.begin() + 1, {"--wisdom", folder->floor_wisdom().string()});
        if (!fs::exists(folder->floor_wisdom())) {
            std::vector<std::string> untimed = command;
            untimed.insert(untimed.end(),
                           {folder->fresh_output().string(), folder->input().string()});
            run(untimed);
        }
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cache == Cache::empty) {
            fs::remove_all(folder->empty_cache());
        }
        const fs::path cache_home =
            cache == Cache::empty ? folder->empty_cache() : folder->full_cache();
        ::setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(),
                         {folder->fresh_output().string(), folder->input().string()});
        state.ResumeTiming();
        const Child child = run(arguments);
        if (child.exit_code != 0) {
            state.SkipWithError("the batch failed");
            return;
        }
        peak = std::max(peak, child.peak_megabytes);
    }
    state.counters["MP/s"] =
        benchmark::Counter(folder->megapixels() * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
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

void register_benchmark(const std::string& name, const PhotoFolder& folder,
                        std::vector<std::string> command, Cache cache = Cache::full) {
    benchmark::RegisterBenchmark(name.c_str(), BM_Batch, &folder, std::move(command), cache)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

void register_folder(const std::string& label, const PhotoFolder& folder) {
    const std::string prefix = "BM_Batch/" + label + "/";
    register_benchmark(prefix + "default_jobs", folder, {NIVELUX_BATCH_PATH, "--output-dir"});
    register_benchmark(prefix + "default_jobs/first_run", folder,
                       {NIVELUX_BATCH_PATH, "--output-dir"}, Cache::empty);
    if (const char* before = std::getenv("NIVELUX_BATCH_BEFORE")) {
        register_benchmark(prefix + "before", folder, {before, "--output-dir"});
        register_benchmark(prefix + "before/first_run", folder, {before, "--output-dir"},
                           Cache::empty);
    }
    if (const std::string python = python_with_scipy(); !python.empty()) {
        register_benchmark(prefix + "python_reference", folder,
                           {python, NIVELUX_BATCH_REFERENCE, "--output-dir"});
    }
    register_benchmark(prefix + "floor", folder, {FLOOR_BATCH_PATH, "--output-dir"}, Cache::floor);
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
        for (const char* label : {"same", "mixed"}) {
            const std::string prefix = std::string("BM_Batch/") + label + "/";
            for (const char* program : {"default_jobs", "default_jobs/first_run"}) {
                const auto found = rates_.find(prefix + program);
                if (found == rates_.end()) {
                    continue;
                }
                std::printf("\nnivelux-batch (%s, %s sizes) against each row, by rate:\n", program,
                            label);
                for (const auto& [name, rate] : rates_) {
                    if (name != found->first && name.starts_with(prefix) && rate > 0) {
                        std::printf("  %-42s %5.2fx\n", name.c_str(), found->second / rate);
                    }
                }
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    same_folder().fill_full_cache();
    mixed_folder().fill_full_cache();
    register_folder("same", same_folder());
    register_benchmark("BM_Batch/same/jobs:1", same_folder(),
                       {NIVELUX_BATCH_PATH, "--jobs", "1", "--output-dir"});
    register_folder("mixed", mixed_folder());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
