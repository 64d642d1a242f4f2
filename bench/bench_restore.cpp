// Times the restoration against the two references it is judged by, at the sizes of common fundus
// cameras and at two awkward ones: the bare FFTW transforms it cannot avoid (the floor), and the
// full-complex cv::dft version most people would write first (the ceiling).

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "enhance/huge_pages.h"
#include "enhance/restore_image_frequency_domain.h"
#include "enhance/usable_cores.h"
#include "median_reporter.h"

namespace {

constexpr double kP = 0.33;
constexpr double kQ = 0.5;
constexpr double kK = 0.04;

cv::Mat noise_image(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Moves the element at (rows / 2, cols / 2) to (0, 0), cyclically, for odd sizes too.
cv::Mat shift_centre_to_origin(const cv::Mat& centred) {
    const int rows = centred.rows, cols = centred.cols, r0 = rows / 2, c0 = cols / 2;
    cv::Mat shifted(centred.size(), centred.type());
    centred(cv::Rect(c0, r0, cols - c0, rows - r0))
        .copyTo(shifted(cv::Rect(0, 0, cols - c0, rows - r0)));
    centred(cv::Rect(0, r0, c0, rows - r0)).copyTo(shifted(cv::Rect(cols - c0, 0, c0, rows - r0)));
    centred(cv::Rect(c0, 0, cols - c0, r0)).copyTo(shifted(cv::Rect(0, rows - r0, cols - c0, r0)));
    centred(cv::Rect(0, 0, c0, r0)).copyTo(shifted(cv::Rect(cols - c0, rows - r0, c0, r0)));
    return shifted;
}

// The same restoration written the obvious way: the filter on the whole centred grid, shifted,
// and a full complex cv::dft per channel.
cv::Mat opencv_dft_restore(const cv::Mat& image, double p, double q, double K) {
    const int rows = image.rows, cols = image.cols;
    cv::Mat radius2(rows, cols, CV_64F);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double u = c - cols / 2, v = r - rows / 2;
            radius2.at<double>(r, c) = u * u + v * v;
        }
    }
    const double a = std::sqrt(std::pow((1 - q) / q, 2) * std::tgamma(1 / p) / std::tgamma(3 / p));
    cv::Mat h;
    cv::pow(radius2, p, h);
    cv::exp(-h * (std::pow(a / 2, p) / 2), h);
    h = shift_centre_to_origin(h);
    const cv::Mat w = h / (h.mul(h) + K / 10);
    cv::Mat w_complex;
    cv::merge(std::vector<cv::Mat>{w, w}, w_complex);

    cv::Mat samples;
    image.convertTo(samples, CV_32F);
    std::vector<cv::Mat> planes;
    cv::split(samples, planes);
    for (cv::Mat& plane : planes) {
        cv::Mat spectrum;
        cv::merge(std::vector<cv::Mat>{cv::Mat_<double>(plane), cv::Mat::zeros(rows, cols, CV_64F)},
                  spectrum);
        cv::dft(spectrum, spectrum);
        cv::multiply(spectrum, w_complex, spectrum);
        cv::idft(spectrum, spectrum, cv::DFT_SCALE);
        cv::extractChannel(spectrum, plane, 0);
        plane.convertTo(plane, CV_32F);
    }
    cv::merge(planes, samples);
    samples = cv::min(cv::max(samples, 0), 255);
    cv::Mat result(image.size(), image.type());
    cv::Mat_<float> clipped = samples.reshape(1);
    cv::Mat_<uchar> truncated = result.reshape(1);
    std::transform(clipped.begin(), clipped.end(), truncated.begin(),
                   [](float x) { return static_cast<uchar>(x); });
    return result;
}

void restore(benchmark::State& state, int rows, int cols) {
    const cv::Mat image = noise_image(rows, cols);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nivelux::restore_image_frequency_domain(image, kP, kQ, kK).data);
    }
}

// FFTW's own two-dimensional real transforms of the whole plane, in place, with the same planning
// (FFTW_ESTIMATE) and the same number of threads as the restoration: the transforms no restoration
// can avoid, and nothing else.
class BareTransforms {
public:
    BareTransforms(int rows, int cols)
        : data_(fftw_alloc_real(static_cast<std::size_t>(rows) * 2 * (cols / 2 + 1))) {
        const std::size_t count = static_cast<std::size_t>(rows) * 2 * (cols / 2 + 1);
        nivelux::advise_huge_pages(data_, count * sizeof(double));
        std::fill_n(data_, count, 0.0);
        auto* spectrum = reinterpret_cast<fftw_complex*>(data_);
        fftw_init_threads();
        fftw_plan_with_nthreads(nivelux::usable_cores());
        forward_ = fftw_plan_dft_r2c_2d(rows, cols, data_, spectrum, FFTW_ESTIMATE);
        inverse_ = fftw_plan_dft_c2r_2d(rows, cols, spectrum, data_, FFTW_ESTIMATE);
        // The planner's thread count is global; the restoration plans single-threaded plans.
        fftw_plan_with_nthreads(1);
    }
    ~BareTransforms() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(data_);
    }
    BareTransforms(const BareTransforms&) = delete;
    BareTransforms& operator=(const BareTransforms&) = delete;

    void round_trip() {
        fftw_execute(forward_);
        fftw_execute(inverse_);
    }

private:
    double* data_;
    fftw_plan forward_;
    fftw_plan inverse_;
};

// Zeros keep the repeated unscaled round trips from overflowing; the transforms' cost does not
// depend on the values.
void bare_transforms(benchmark::State& state, int rows, int cols) {
    BareTransforms transforms(rows, cols);
    for (auto _ : state) {
        for (int channel = 0; channel < 3; ++channel) {
            transforms.round_trip();
        }
        benchmark::ClobberMemory();
    }
}

void opencv_dft(benchmark::State& state, int rows, int cols) {
    const cv::Mat image = noise_image(rows, cols);
    for (auto _ : state) {
        benchmark::DoNotOptimize(opencv_dft_restore(image, kP, kQ, kK).data);
    }
}

// The comparison only means something if the reference computes the same thing.
bool reference_agrees() {
    for (const cv::Size size : {cv::Size(83, 61), cv::Size(64, 48)}) {
        const cv::Mat image = noise_image(size.height, size.width);
        const double difference =
            cv::norm(nivelux::restore_image_frequency_domain(image, kP, kQ, kK),
                     opencv_dft_restore(image, kP, kQ, kK), cv::NORM_INF);
        if (difference > 1) {
            std::cerr << "cv::dft reference differs by " << difference << " at " << size << "\n";
            return false;
        }
    }
    return true;
}

// Prints the usual table, then one line per size with the medians side by side and the two
// ratios the restoration is judged by, against the bare transforms and against cv::dft, both in
// wall time and in the CPU time of the whole process (all threads): on a shared machine the
// second is the steadier of the two.
class RatioReporter : public nivelux::bench::MedianReporter {
public:
    void Finalize() override {
        std::ostream& out = GetOutputStream();
        out << "\nmedians, ms; ratios of wall time and of process CPU time\n"
            << std::setw(11) << "rows x cols" << std::setw(13) << "(1) restore" << std::setw(10)
            << "(2) bare" << std::setw(13) << "(3) cv::dft" << std::setw(14) << "(1)/(2) wall"
            << std::setw(6) << "cpu" << std::setw(14) << "(3)/(1) wall" << std::setw(6) << "cpu"
            << "\n"
            << std::fixed << std::setprecision(0);
        for (auto& [size, times] : by_size()) {
            const Times restore = times["restore"], bare = times["bare_transforms"],
                        dft = times["opencv_dft"];
            out << std::setw(11) << size << std::setw(13) << restore.wall << std::setw(10)
                << bare.wall << std::setw(13) << dft.wall << std::setprecision(2) << std::setw(14)
                << restore.wall / bare.wall << std::setw(6) << restore.cpu / bare.cpu
                << std::setw(14) << dft.wall / restore.wall << std::setw(6) << dft.cpu / restore.cpu
                << std::setprecision(0) << "\n";
        }
    }

private:
    // "restore/3000x4000" and its kin, grouped by size.
    std::map<std::string, std::map<std::string, Times>> by_size() const {
        std::map<std::string, std::map<std::string, Times>> sizes;
        for (const auto& [name, times] : medians()) {
            const auto slash = name.find('/');
            sizes[name.substr(slash + 1)][name.substr(0, slash)] = times;
        }
        return sizes;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!reference_agrees()) {
        return 1;
    }
    const cv::Size sizes[] = {{4000, 3000}, {5184, 3456}, {1411, 1411}, {3001, 2999}};
    for (const cv::Size size : sizes) {
        const int rows = size.height, cols = size.width;
        std::string suffix = std::to_string(rows);
        suffix.append("x").append(std::to_string(cols));
        benchmark::RegisterBenchmark(("restore/" + suffix).c_str(), restore, rows, cols)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        benchmark::RegisterBenchmark(("bare_transforms/" + suffix).c_str(), bare_transforms, rows,
                                     cols)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        // A prime-sized cv::dft takes minutes: one run says enough when it is this slow.
        auto* reference =
            benchmark::RegisterBenchmark(("opencv_dft/" + suffix).c_str(), opencv_dft, rows, cols)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Iterations(1);
        if (rows == 2999) {
            reference->Repetitions(1);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
