// nivelux-batch against an independently written numpy/scipy script (batch_reference.py) and
// against a floor (floor_batch), on the data sets researchers bring: eight camera photos of
// 5184 x 3456 (with and without CLAHE), sixteen photos of sixteen sizes from 0.3 to 18
// megapixels, three hundred small ones of 512 x 512, photos of one megapixel, and one 16-bit TIFF
// of 5184 x 3456. Every program runs as a child process, as users run it, and is timed whole;
// its peak resident size is taken beside its time. Compare rows of one run (the machine may be
// shared), not their absolute values; bench.sh interleaves the repetitions and pins the run to a
// set of cores, which every child inherits.
//
// The program keeps the transform plans it measures in the user's cache (here, one of the
// benchmark's own). Its rows run on an empty cache, emptied before each repetition, as on a
// machine that meets these sizes for the first time, and on two data sets also on a full one,
// which holds measured plans for the folder's sizes (measured before any row is timed, as the
// program itself measures them).
//
// The other rows:
// - script: batch_reference.py in one process, its transforms on as many scipy workers as there
//   are cores to run on (--workers), when a python3 that imports scipy and cv2 is found;
// - floor: floor_batch, only the work no batch can avoid (decode, the faster of FFTW's
//   two-dimensional and the program's row and column transforms, the multiply, encode) on plans
//   an untimed run measured, in the fastest of two arrangements tried before the timed rows:
//   one photo per core, or one photo at a time on all of them;
// - before: another build of nivelux-batch named by NIVELUX_BATCH_BEFORE, on an empty cache.
// The table ends with the program's time over the script's and the floor's, data set by data set,
// and the peak memory of both, as Markdown rows for bench.sh to gather.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

const cv::Size CAMERA(5184, 3456);
constexpr int MIXED_PHOTOS = 16;
constexpr double SMALLEST_MEGAPIXELS = 0.3;
constexpr double LARGEST_MEGAPIXELS = 18;
const char* const CLAHE_CLIP = "2.0";

int usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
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
cv::Mat photo(cv::Size size, int depth, int seed) {
    cv::Mat image(size, CV_MAKETYPE(depth, 3));
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, depth == CV_8U ? 256 : 65536);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 0);
    return image;
}

struct DataSet {
    std::string key;    // the rows' names
    std::string label;  // the table's
    std::vector<cv::Size> sizes;
    int depth = CV_8U;
    std::string extension = ".jpg";
    bool full_cache_row = false;
    bool clahe_rows = false;
};

std::vector<DataSet> data_sets() {
    return {
        {"camera", "8 JPEGs 5184×3456", std::vector<cv::Size>(8, CAMERA), CV_8U, ".jpg", true,
         true},
        {"mixed", "16 JPEGs of 16 sizes (0.3–18 MP)", mixed_sizes()},
        {"small", "300 JPEGs 512×512", std::vector<cv::Size>(300, cv::Size(512, 512)), CV_8U,
         ".jpg", true},
        {"1mp", "64 JPEGs of 1 MP (1152×864)", std::vector<cv::Size>(64, cv::Size(1152, 864))},
        {"tiff16", "one 16-bit TIFF 5184×3456", {CAMERA}, CV_16U, ".tif"},
    };
}

class PhotoFolder {
public:
    explicit PhotoFolder(const DataSet& set) : set_(set) {
        std::string pattern =
            (fs::temp_directory_path() / ("nivelux_bench_" + set.key + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        fs::create_directory(root_ / "in");
        for (std::size_t i = 0; i < set.sizes.size(); ++i) {
            cv::imwrite((root_ / "in" / ("fundus" + std::to_string(i) + set.extension)).string(),
                        photo(set.sizes[i], set.depth, static_cast<int>(i)));
        }
    }
    PhotoFolder(const PhotoFolder&) = delete;
    PhotoFolder& operator=(const PhotoFolder&) = delete;
    ~PhotoFolder() { fs::remove_all(root_); }

    const DataSet& set() const { return set_; }
    fs::path input() const { return root_ / "in"; }
    fs::path empty_cache() const { return root_ / "empty-cache"; }
    fs::path full_cache() const { return root_ / "full-cache"; }
    fs::path fresh_output() const {
        const fs::path out = root_ / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        return out;
    }
    double megapixels() const {
        double sum = 0;
        for (const cv::Size& size : set_.sizes) {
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
        for (const cv::Size& size : set_.sizes) {
            nivelux::FftPlane(size.height, size.width, nivelux::FftPlanning::measured);
        }
        wisdom.save_if_measured();
    }

private:
    DataSet set_;
    fs::path root_;
};

struct Child {
    int exit_code = -1;
    double peak_megabytes = 0;
};

// Runs a program with its output discarded. Its peak resident size is measured by peak_of, a small
// process in between, so that it is the program's own: measured from here, Linux would give every
// program at least this benchmark's own peak, and std::system's shell would hide it.
Child run(const std::vector<std::string>& arguments) {
    char peak_file[] = "/tmp/nivelux-peak-XXXXXX";
    const int peak_fd = ::mkstemp(peak_file);
    if (peak_fd < 0) {
        return {};
    }
    ::close(peak_fd);
    std::vector<char*> argv{const_cast<char*>(PEAK_OF_PATH), peak_file};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Child child;
    int status = 0;
    if (error == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        child.exit_code = WEXITSTATUS(status);
        long kilobytes = 0;
        if (std::FILE* in = std::fopen(peak_file, "r")) {
            if (std::fscanf(in, "%ld", &kilobytes) == 1) {
                child.peak_megabytes = static_cast<double>(kilobytes) / 1024;
            }
            std::fclose(in);
        }
    }
    ::unlink(peak_file);
    return child;
}

enum class Cache { full, empty, none };

// `command` is completed with the output folder and then the input folder.
void BM_Batch(benchmark::State& state, const PhotoFolder* folder, std::vector<std::string> command,
              Cache cache) {
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cache == Cache::empty) {
            fs::remove_all(folder->empty_cache());
        }
        const fs::path cache_home =
            cache == Cache::full ? folder->full_cache() : folder->empty_cache();
        ::setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(),
                         {folder->fresh_output().string(), folder->input().string()});
        state.ResumeTiming();
        const Child child = run(arguments);
        if (child.exit_code != 0) {
            state.SkipWithError("the run failed");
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

void register_row(const std::string& name, const PhotoFolder& folder,
                  std::vector<std::string> command, Cache cache) {
    benchmark::RegisterBenchmark(name.c_str(), BM_Batch, &folder, std::move(command), cache)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

double seconds_of(const std::vector<std::string>& command) {
    const auto started = std::chrono::steady_clock::now();
    if (run(command).exit_code != 0) {
        return 1e300;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The floor's workers for this folder: one photo per core, or one photo at a time on every
// core, whichever was faster in one run of each after an untimed one measured its plans.
int floor_workers(const PhotoFolder& folder, const fs::path& wisdom) {
    const int cores = usable_cores();
    const int photos = static_cast<int>(folder.set().sizes.size());
    std::vector<int> candidates{std::min(cores, photos)};
    if (candidates[0] != 1) {
        candidates.push_back(1);
    }
    int best = candidates[0];
    double best_seconds = 1e300;
    for (const int workers : candidates) {
        const std::vector<std::string> command{FLOOR_BATCH_PATH,
                                               "--wisdom",
                                               wisdom.string(),
                                               "--workers",
                                               std::to_string(workers),
                                               "--output-dir",
                                               folder.fresh_output().string(),
                                               folder.input().string()};
        run(command);
        const double seconds = seconds_of(command);
        const int threads = std::max(1, cores / workers);
        std::printf("floor on %s: %d at once, %d thread%s each: %.2f s\n", folder.set().key.c_str(),
                    workers, threads, threads == 1 ? "" : "s", seconds);
        if (seconds < best_seconds) {
            best = workers;
            best_seconds = seconds;
        }
    }
    std::printf("floor on %s: timed %d at once\n", folder.set().key.c_str(), best);
    std::fflush(stdout);
    return best;
}

// The floor's measured plans and choices of scheme, kept where NIVELUX_FLOOR_WISDOM says (so
// that a later run of the benchmark measures nothing again), or else in the first folder.
fs::path floor_wisdom(const PhotoFolder& first) {
    if (const char* kept = std::getenv("NIVELUX_FLOOR_WISDOM"); kept != nullptr && *kept != 0) {
        return kept;
    }
    return first.input().parent_path() / "floor-wisdom";
}

void register_folder(const PhotoFolder& folder, const std::string& python, const fs::path& wisdom) {
    const DataSet& set = folder.set();
    const std::string prefix = "BM_Batch/" + set.key + "/";
    register_row(prefix + "program", folder, {NIVELUX_BATCH_PATH, "--output-dir"}, Cache::empty);
    if (set.full_cache_row) {
        folder.fill_full_cache();
        register_row(prefix + "program/full_cache", folder, {NIVELUX_BATCH_PATH, "--output-dir"},
                     Cache::full);
    }
    if (set.clahe_rows) {
        register_row(prefix + "program/clahe", folder,
                     {NIVELUX_BATCH_PATH, "--clahe", CLAHE_CLIP, "--output-dir"}, Cache::empty);
    }
    if (const char* before = std::getenv("NIVELUX_BATCH_BEFORE")) {
        register_row(prefix + "before", folder, {before, "--output-dir"}, Cache::empty);
    }
    if (!python.empty()) {
        const std::vector<std::string> script{python, NIVELUX_BATCH_REFERENCE, "--workers",
                                              std::to_string(usable_cores())};
        std::vector<std::string> plain = script;
        plain.push_back("--output-dir");
        register_row(prefix + "script", folder, plain, Cache::none);
        if (set.clahe_rows) {
            std::vector<std::string> clahe = script;
            clahe.insert(clahe.end(), {"--clahe", CLAHE_CLIP, "--output-dir"});
            register_row(prefix + "script/clahe", folder, clahe, Cache::none);
        }
    }
    const int workers = floor_workers(folder, wisdom);
    register_row(prefix + "floor", folder,
                 {FLOOR_BATCH_PATH, "--wisdom", wisdom.string(), "--workers",
                  std::to_string(workers), "--output-dir"},
                 Cache::none);
}

// The console table, then the program's time over the other rows', and the table bench.sh
// gathers. A row's figures are its medians over the repetitions, or its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // In colour on a terminal only, as the default reporter.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool only_run = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !only_run) {
                continue;
            }
            Figures& figures = rows_[run.run_name.function_name];
            if (const auto rate = run.counters.find("MP/s"); rate != run.counters.end()) {
                figures.rate = rate->second.value;
            }
            if (const auto peak = run.counters.find("peak_MB"); peak != run.counters.end()) {
                figures.peak_megabytes = peak->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\n| data set | program ÷ script (time) | program ÷ floor (time) | "
            "peak memory, program / script |\n|---|---|---|---|\n");
        for (const DataSet& set : data_sets()) {
            const std::string prefix = "BM_Batch/" + set.key + "/";
            print_row(set.label + ", empty plan cache", prefix + "program", prefix + "script",
                      prefix + "floor", prefix + "program/full_cache");
            if (set.clahe_rows) {
                print_row("the same with CLAHE " + std::string(CLAHE_CLIP),
                          prefix + "program/clahe", prefix + "script/clahe", "", "");
            }
            if (const Figures* before = find(prefix + "before")) {
                if (const Figures* program = find(prefix + "program")) {
                    std::printf("| %s: program ÷ the build before, empty caches | %s | | |\n",
                                set.label.c_str(), ratio(*program, *before).c_str());
                }
            }
        }
    }

private:
    struct Figures {
        double rate = 0;  // megapixels per second
        double peak_megabytes = 0;
    };

    const Figures* find(const std::string& name) const {
        const auto found = rows_.find(name);
        return found == rows_.end() || found->second.rate <= 0 ? nullptr : &found->second;
    }

    // The program's time over another's, on the same megapixels.
    static std::string ratio(const Figures& program, const Figures& other) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", other.rate / program.rate);
        return text;
    }

    static std::string megabytes(double value) {
        char text[32];
        if (value >= 1000) {
            std::snprintf(text, sizeof text, "%.2f GB", value / 1024);
        } else {
            std::snprintf(text, sizeof text, "%.0f MB", value);
        }
        return text;
    }

    void print_row(const std::string& label, const std::string& program_name,
                   const std::string& script_name, const std::string& floor_name,
                   const std::string& full_cache_name) const {
        const Figures* program = find(program_name);
        if (program == nullptr) {
            return;
        }
        const Figures* script = find(script_name);
        const Figures* floor = find(floor_name);
        const Figures* full = find(full_cache_name);
        std::string against_floor = floor ? ratio(*program, *floor) : "";
        if (floor && full) {
            against_floor += " (" + ratio(*full, *floor) + " with a full cache)";
        }
        // Megabytes of 2^20 bytes, as the kernel counts resident memory (in KiB).
        const std::string memory =
            megabytes(program->peak_megabytes) +
            (script ? " / " + megabytes(script->peak_megabytes) : std::string());
        std::printf("| %s | %s | %s | %s |\n", label.c_str(),
                    script ? ratio(*program, *script).c_str() : "", against_floor.c_str(),
                    memory.c_str());
    }

    std::map<std::string, Figures> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string python = python_with_scipy();
    std::vector<std::unique_ptr<PhotoFolder>> folders;
    for (const DataSet& set : data_sets()) {
        folders.push_back(std::make_unique<PhotoFolder>(set));
    }
    const fs::path wisdom = floor_wisdom(*folders.front());
    for (const auto& folder : folders) {
        register_folder(*folder, python, wisdom);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
