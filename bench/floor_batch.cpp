// The least a batch of JPEG photos can take on this machine with this restoration: each photo
// decoded, each channel transformed forward and back by FFTW's fastest plans (measured ones from
// the wisdom file, which an untimed run fills), multiplied by the filter in between, and the
// result encoded, two photos at a time on two threads. Everything else nivelux-batch does (the
// filter's own values, which here are a table of ones filled per size, plans chosen per run,
// the budget, the manifest, the safe writes) is left out. bench_batch times it as a child
// process beside nivelux-batch, on the same folder.
//
//     floor_batch --wisdom FILE --output-dir OUTPUT INPUT_FOLDER

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 2;

// FFTW's planner is not thread-safe; its plans' execution is.
std::mutex planner;

struct FreeFftw {
    void operator()(void* p) const { fftw_free(p); }
};

// One channel's round trip through the spectrum, in place, on rows of cols / 2 + 1 complex
// values; the filter holds one value for each.
void restore_channel(const cv::Mat& image, int channel, double* plane, const double* filter,
                     fftw_plan forward, fftw_plan inverse, cv::Mat& result) {
    const int rows = image.rows, cols = image.cols, channels = image.channels();
    const int stride = 2 * (cols / 2 + 1);
    for (int r = 0; r < rows; ++r) {
        const uchar* source = image.ptr<uchar>(r) + channel;
        double* target = plane + static_cast<std::ptrdiff_t>(r) * stride;
        for (int c = 0; c < cols; ++c) {
            target[c] = source[static_cast<std::ptrdiff_t>(c) * channels];
        }
    }
    fftw_execute(forward);
    auto* spectrum = reinterpret_cast<fftw_complex*>(plane);
    const std::size_t values = static_cast<std::size_t>(rows) * (cols / 2 + 1);
    for (std::size_t i = 0; i < values; ++i) {
        spectrum[i][0] *= filter[i];
        spectrum[i][1] *= filter[i];
    }
    fftw_execute(inverse);
    const double scale = 1.0 / (static_cast<double>(rows) * cols);
    for (int r = 0; r < rows; ++r) {
        const double* source = plane + static_cast<std::ptrdiff_t>(r) * stride;
        uchar* target = result.ptr<uchar>(r) + channel;
        for (int c = 0; c < cols; ++c) {
            target[static_cast<std::ptrdiff_t>(c) * channels] =
                static_cast<uchar>(std::clamp(source[c] * scale, 0.0, 255.0));
        }
    }
}

void restore_file(const fs::path& source, const fs::path& output) {
    const cv::Mat image = cv::imread(source.string(), cv::IMREAD_COLOR);
    if (image.empty()) {
        return;
    }
    const int rows = image.rows, cols = image.cols;
    const std::size_t values = static_cast<std::size_t>(rows) * 2 * (cols / 2 + 1);
    std::unique_ptr<double, FreeFftw> plane(fftw_alloc_real(values));
    const std::size_t spectrum_values = static_cast<std::size_t>(rows) * (cols / 2 + 1);
    std::unique_ptr<double, FreeFftw> filter(fftw_alloc_real(spectrum_values));
    std::fill_n(filter.get(), spectrum_values, 1.0);
    fftw_plan forward, inverse;
    {
        std::lock_guard lock(planner);
        auto* spectrum = reinterpret_cast<fftw_complex*>(plane.get());
        forward = fftw_plan_dft_r2c_2d(rows, cols, plane.get(), spectrum, FFTW_MEASURE);
        inverse = fftw_plan_dft_c2r_2d(rows, cols, spectrum, plane.get(), FFTW_MEASURE);
    }
    cv::Mat result(image.size(), image.type());
    for (int channel = 0; channel < image.channels(); ++channel) {
        restore_channel(image, channel, plane.get(), filter.get(), forward, inverse, result);
    }
    {
        std::lock_guard lock(planner);
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
    }
    cv::imwrite((output / (source.stem().string() + "p" + source.extension().string())).string(),
                result);
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::string(argv[1]) != "--wisdom" || std::string(argv[3]) != "--output-dir") {
        std::fprintf(stderr, "usage: floor_batch --wisdom FILE --output-dir OUTPUT INPUT_FOLDER\n");
        return 2;
    }
    const fs::path wisdom = argv[2], output = argv[4], input = argv[5];
    fftw_import_wisdom_from_string(file_text(wisdom).c_str());
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(input)) {
        if (entry.path().extension() == ".jpg") {
            sources.push_back(entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    fs::create_directories(output);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i) {
        workers.emplace_back([&] {
            for (std::size_t k = next++; k < sources.size(); k = next++) {
                restore_file(sources[k], output);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::unique_ptr<char, decltype(&std::free)> text(fftw_export_wisdom_to_string(),
                                                           &std::free);
    std::ofstream(wisdom) << (text ? text.get() : "");
    return 0;
}
