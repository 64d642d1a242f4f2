// The least a batch of photos can take on this machine with this restoration: each photo decoded,
// each channel transformed forward and back, multiplied by the filter in between, and the result
// encoded. Everything else nivelux-batch does (the filter's own values, which here are a table of
// ones filled per size, plans chosen per run, the budget, the manifest, the safe writes) is left
// out. bench_batch times it as a child process beside nivelux-batch, on the same folder.
//
// For each size and thread count the transforms take the faster of two schemes, timed on the
// first photo of that size: FFTW's two-dimensional plans, and the program's own rows-then-column-
// bands plane (FftPlane), whose bands stay in cache through their whole round trip and beat the
// two-dimensional plans on many sizes. Both use measured plans only. A run that meets a size it
// has no choice for measures it alone, with no other photo in flight, and keeps the choice beside
// the wisdom, so bench_batch runs the floor once untimed and times the runs after it.
//
// WORKERS photos are done at once (default: the cores the process may run on), each on
// cores / WORKERS threads; bench_batch tries a few such arrangements and times the fastest.
// Photos are taken largest file first, so that a large photo does not finish alone at the end.
//
//     floor_batch --wisdom FILE [--workers N] [--scheme 2d|rows_and_columns]
//                 --output-dir OUTPUT INPUT_FOLDER
//
// --scheme takes one scheme for every size, chooses nothing and keeps no choice.

#include <fftw3.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "enhance/fft_plane.h"

namespace {

namespace fs = std::filesystem;

// FFTW's planner is not thread-safe, and its thread count is the planner's own: both FftPlane's
// plans and the two-dimensional ones are made under this one lock, which the program's plan
// cache only ever nests inside.
std::mutex planner;

// A size's two-dimensional plans get this long each to be timed, so that a camera size's search
// ends in seconds rather than minutes; FFTW keeps the best candidate timed so far.
constexpr double kSecondsPerTwoDimensionalPlan = 5;

enum class Scheme { two_dimensional, rows_and_columns };

struct FreeFftw {
    void operator()(void* p) const { fftw_free(p); }
};

int usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return CPU_COUNT(&cores);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Calls body(i, thread) for every i in [0, count), handed out one at a time to `threads`
// threads, the caller being thread 0.
void spread(int threads, int count, const std::function<void(int, int)>& body) {
    if (threads <= 1 || count <= 1) {
        for (int i = 0; i < count; ++i) {
            body(i, 0);
        }
        return;
    }
    std::atomic<int> next{0};
    auto work = [&](int thread) {
        for (int i = next++; i < count; i = next++) {
            body(i, thread);
        }
    };
    std::vector<std::jthread> helpers;
    for (int t = 1; t < std::min(threads, count); ++t) {
        helpers.emplace_back(work, t);
    }
    work(0);
}

// Rows are handed out this many at a time.
constexpr int kRowsPerTask = 16;

void spread_rows(int threads, int rows, const std::function<void(int)>& body) {
    spread(threads, (rows + kRowsPerTask - 1) / kRowsPerTask, [&](int task, int) {
        for (int r = task * kRowsPerTask; r < std::min(rows, (task + 1) * kRowsPerTask); ++r) {
            body(r);
        }
    });
}

template <typename Sample>
void load_row(const cv::Mat& image, int channel, int r, double* target) {
    const Sample* source = image.ptr<Sample>(r) + channel;
    const int channels = image.channels();
    for (int c = 0; c < image.cols; ++c) {
        target[c] = source[static_cast<std::ptrdiff_t>(c) * channels];
    }
}

template <typename Sample>
void store_row(const double* source, double scale, int channel, int r, cv::Mat& result) {
    Sample* target = result.ptr<Sample>(r) + channel;
    const int channels = result.channels();
    const double top = result.depth() == CV_8U ? 255.0 : 65535.0;
    for (int c = 0; c < result.cols; ++c) {
        target[static_cast<std::ptrdiff_t>(c) * channels] =
            static_cast<Sample>(std::clamp(source[c] * scale, 0.0, top));
    }
}

void load(const cv::Mat& image, int channel, int r, double* target) {
    image.depth() == CV_8U ? load_row<uchar>(image, channel, r, target)
                           : load_row<ushort>(image, channel, r, target);
}

void store(const double* source, double scale, int channel, int r, cv::Mat& result) {
    result.depth() == CV_8U ? store_row<uchar>(source, scale, channel, r, result)
                            : store_row<ushort>(source, scale, channel, r, result);
}

// The filter's (rows / 2 + 1) x (cols / 2 + 1) values, as the program keeps them: value (v, u)
// of the spectrum is multiplied by entry (min(v, rows - v), u).
cv::Mat filter_of_ones(int rows, int cols) {
    return cv::Mat(rows / 2 + 1, cols / 2 + 1, CV_64F, cv::Scalar(1.0));
}

using SizeKey = std::tuple<int, int, int>;  // rows, cols, threads

// One photo size's transforms on `threads` threads, in either scheme, with the plane, filter and
// plans a photo of that size needs. Made under the planner lock.
class SizeTransforms {
public:
    SizeTransforms(int rows, int cols, int threads, Scheme scheme)
        : rows_(rows),
          cols_(cols),
          threads_(threads),
          scheme_(scheme),
          filter_(filter_of_ones(rows, cols)) {
        std::lock_guard lock(planner);
        if (scheme == Scheme::rows_and_columns) {
            plane_ =
                std::make_unique<nivelux::FftPlane>(rows, cols, nivelux::FftPlanning::measured);
            return;
        }
        const std::size_t values = static_cast<std::size_t>(rows) * 2 * (cols / 2 + 1);
        data_.reset(fftw_alloc_real(values));
        auto* spectrum = reinterpret_cast<fftw_complex*>(data_.get());
        fftw_plan_with_nthreads(threads);
        fftw_set_timelimit(kSecondsPerTwoDimensionalPlan);
        forward_ = fftw_plan_dft_r2c_2d(rows, cols, data_.get(), spectrum, FFTW_MEASURE);
        inverse_ = fftw_plan_dft_c2r_2d(rows, cols, spectrum, data_.get(), FFTW_MEASURE);
        fftw_set_timelimit(FFTW_NO_TIMELIMIT);
        fftw_plan_with_nthreads(1);
    }
    SizeTransforms(const SizeTransforms&) = delete;
    SizeTransforms& operator=(const SizeTransforms&) = delete;
    ~SizeTransforms() {
        std::lock_guard lock(planner);
        if (forward_ != nullptr) {
            fftw_destroy_plan(forward_);
            fftw_destroy_plan(inverse_);
        }
    }

    void restore_channel(const cv::Mat& image, int channel, cv::Mat& result) {
        const double scale = 1.0 / (static_cast<double>(rows_) * cols_);
        if (scheme_ == Scheme::rows_and_columns) {
            nivelux::FftPlane& plane = *plane_;
            spread_rows(threads_, rows_, [&](int r) {
                load(image, channel, r, plane.row(r));
                plane.forward_row(r);
            });
            std::vector<nivelux::FftPlane::Band> bands;
            for (int t = 0; t < std::min(threads_, plane.column_bands()); ++t) {
                bands.push_back(plane.make_band());
            }
            spread(threads_, plane.column_bands(), [&](int band, int thread) {
                plane.filter_column_band(filter_, band, bands[thread]);
            });
            spread_rows(threads_, rows_, [&](int r) {
                plane.inverse_row(r);
                store(plane.row(r), scale, channel, r, result);
            });
            return;
        }
        const std::ptrdiff_t stride = 2 * (cols_ / 2 + 1);
        double* plane = data_.get();
        spread_rows(threads_, rows_, [&](int r) { load(image, channel, r, plane + r * stride); });
        fftw_execute(forward_);
        spread_rows(threads_, rows_, [&](int v) {
            auto* values = reinterpret_cast<fftw_complex*>(plane + v * stride);
            const double* w = filter_.ptr<double>(std::min(v, rows_ - v));
            for (int u = 0; u < cols_ / 2 + 1; ++u) {
                values[u][0] *= w[u];
                values[u][1] *= w[u];
            }
        });
        fftw_execute(inverse_);
        spread_rows(threads_, rows_,
                    [&](int r) { store(plane + r * stride, scale, channel, r, result); });
    }

private:
    int rows_, cols_, threads_;
    Scheme scheme_;
    cv::Mat filter_;
    std::unique_ptr<nivelux::FftPlane> plane_;
    std::unique_ptr<double, FreeFftw> data_;
    fftw_plan forward_ = nullptr;
    fftw_plan inverse_ = nullptr;
};

// The best of three round trips of the photo's first channel, once its plans are made.
double seconds_per_channel(const cv::Mat& image, int threads, Scheme scheme) {
    SizeTransforms transforms(image.rows, image.cols, threads, scheme);
    cv::Mat result(image.size(), image.type());
    double best = 1e300;
    for (int run = 0; run < 4; ++run) {
        const auto started = std::chrono::steady_clock::now();
        transforms.restore_channel(image, 0, result);
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
        if (run > 0) {  // the first one pages the arrays in
            best = std::min(best, taken.count());
        }
    }
    return best;
}

// The scheme each size takes, kept from run to run in a text file of lines
// "rows cols threads scheme", scheme being 2d or rows_and_columns; or one scheme for all.
class Schemes {
public:
    Schemes(fs::path file, std::optional<Scheme> forced) : file_(std::move(file)), forced_(forced) {
        std::ifstream in(file_);
        int rows = 0, cols = 0, threads = 0;
        std::string name;
        while (in >> rows >> cols >> threads >> name) {
            chosen_[{rows, cols, threads}] =
                name == "2d" ? Scheme::two_dimensional : Scheme::rows_and_columns;
        }
    }

    std::optional<Scheme> find(const SizeKey& key) {
        if (forced_) {
            return forced_;
        }
        std::lock_guard lock(mutex_);
        const auto found = chosen_.find(key);
        return found == chosen_.end() ? std::nullopt : std::optional(found->second);
    }

    void choose(const SizeKey& key, Scheme scheme) {
        std::lock_guard lock(mutex_);
        chosen_[key] = scheme;
        changed_ = true;
    }

    void save() const {
        if (!changed_ || forced_) {
            return;
        }
        std::ofstream out(file_);
        for (const auto& [key, scheme] : chosen_) {
            const auto& [rows, cols, threads] = key;
            out << rows << ' ' << cols << ' ' << threads << ' '
                << (scheme == Scheme::two_dimensional ? "2d" : "rows_and_columns") << '\n';
        }
    }

private:
    fs::path file_;
    std::optional<Scheme> forced_;
    std::mutex mutex_;
    std::map<SizeKey, Scheme> chosen_;
    bool changed_ = false;
};

class Floor {
public:
    Floor(fs::path output, int threads, Schemes& schemes)
        : output_(std::move(output)), threads_(threads), schemes_(schemes) {}

    void restore_file(const fs::path& source) {
        cv::Mat image;
        {
            std::shared_lock in_flight(in_flight_);
            image = cv::imread(source.string(), cv::IMREAD_UNCHANGED);
        }
        if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U)) {
            std::fprintf(stderr, "floor_batch: skipped %s\n", source.c_str());
            return;
        }
        const SizeKey key{image.rows, image.cols, threads_};
        if (!schemes_.find(key)) {
            choose_scheme(image, key);
        }
        std::shared_lock in_flight(in_flight_);
        SizeTransforms& transforms = transforms_for(key, *schemes_.find(key));
        cv::Mat result(image.size(), image.type());
        for (int channel = 0; channel < image.channels(); ++channel) {
            transforms.restore_channel(image, channel, result);
        }
        image.release();
        cv::imwrite(
            (output_ / (source.stem().string() + "p" + source.extension().string())).string(),
            result);
    }

private:
    // Times both schemes with no other photo in flight, which would disturb the timing.
    void choose_scheme(const cv::Mat& image, const SizeKey& key) {
        std::unique_lock alone(in_flight_);
        if (schemes_.find(key)) {
            return;
        }
        const double two_dimensional =
            seconds_per_channel(image, threads_, Scheme::two_dimensional);
        const double rows_and_columns =
            seconds_per_channel(image, threads_, Scheme::rows_and_columns);
        schemes_.choose(key, two_dimensional < rows_and_columns ? Scheme::two_dimensional
                                                                : Scheme::rows_and_columns);
    }

    // Each worker keeps the transforms of the size it met last, as the program keeps a
    // workspace: a folder of one size plans and allocates once per worker.
    static SizeTransforms& transforms_for(const SizeKey& key, Scheme scheme) {
        thread_local SizeKey kept_key;
        thread_local std::unique_ptr<SizeTransforms> kept;
        if (!kept || kept_key != key) {
            kept.reset();
            kept = std::make_unique<SizeTransforms>(std::get<0>(key), std::get<1>(key),
                                                    std::get<2>(key), scheme);
            kept_key = key;
        }
        return *kept;
    }

    fs::path output_;
    int threads_;
    Schemes& schemes_;
    std::shared_mutex in_flight_;
};

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_photo(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".tif" ||
           extension == ".tiff" || extension == ".png";
}

// Largest first; by name among files of one size, so runs take them in the same order.
std::vector<fs::path> photos_in(const fs::path& folder) {
    std::vector<std::pair<std::uintmax_t, fs::path>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && is_photo(entry.path())) {
            found.emplace_back(entry.file_size(), entry.path());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<fs::path> paths;
    for (auto& [size, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

int usage() {
    std::fprintf(stderr,
                 "usage: floor_batch --wisdom FILE [--workers N] [--scheme 2d|rows_and_columns] "
                 "--output-dir OUTPUT INPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path wisdom, output, input;
    int workers = usable_cores();
    std::optional<Scheme> forced;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--wisdom" && i + 1 < argc) {
            wisdom = argv[++i];
        } else if (argument == "--output-dir" && i + 1 < argc) {
            output = argv[++i];
        } else if (argument == "--workers" && i + 1 < argc) {
            workers = std::atoi(argv[++i]);
        } else if (argument == "--scheme" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name != "2d" && name != "rows_and_columns") {
                return usage();
            }
            forced = name == "2d" ? Scheme::two_dimensional : Scheme::rows_and_columns;
        } else if (input.empty() && !argument.starts_with("--")) {
            input = argument;
        } else {
            return usage();
        }
    }
    if (wisdom.empty() || output.empty() || input.empty() || workers < 1) {
        return usage();
    }
    const int threads = std::max(1, usable_cores() / workers);
    fftw_init_threads();
    fftw_import_wisdom_from_string(file_text(wisdom).c_str());
    Schemes schemes(wisdom.string() + ".schemes", forced);
    const std::vector<fs::path> sources = photos_in(input);
    fs::create_directories(output);
    Floor floor(output, threads, schemes);
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> team;
        for (int i = 0; i < workers; ++i) {
            team.emplace_back([&] {
                for (std::size_t k = next++; k < sources.size(); k = next++) {
                    floor.restore_file(sources[k]);
                }
            });
        }
    }
    schemes.save();
    const std::unique_ptr<char, decltype(&std::free)> text(fftw_export_wisdom_to_string(),
                                                           &std::free);
    std::ofstream(wisdom) << (text ? text.get() : "");
    return 0;
}
