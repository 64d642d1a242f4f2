// What measuring a size's transform plans costs, against what the measured plans save: for each
// size, the seconds FFTW takes to time the plans, as a number of photos restored with estimated
// plans, and the share of a photo's restoration that the measured plans take off. The batch's
// rule for which sizes to measure (pipeline/size_planning.h) rests on these two numbers.
//
//     bench_planning [ROWSxCOLS ...]
//
// Each restoration is timed as the median of a few, after one that computes the filter.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "enhance/fft_plane.h"
#include "enhance/restoration_workspace.h"

namespace {

using namespace nivelux;

constexpr int kRepetitions = 3;

double seconds(const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_restore_seconds(const cv::Mat& photo, FftPlanning planning) {
    RestorationWorkspace workspace(planning);
    workspace.restore(photo, 0.34, 0.60, 0.04);
    std::vector<double> times;
    for (int i = 0; i < kRepetitions; ++i) {
        times.push_back(seconds([&] { workspace.restore(photo, 0.34, 0.60, 0.04); }));
    }
    std::nth_element(times.begin(), times.begin() + kRepetitions / 2, times.end());
    return times[kRepetitions / 2];
}

void report(int rows, int cols) {
    cv::Mat photo(rows, cols, CV_8UC3);
    cv::randu(photo, 0, 256);
    const double quick = median_restore_seconds(photo, FftPlanning::quick);
    const double measuring = seconds([&] { FftPlane plane(rows, cols, FftPlanning::measured); });
    const double measured = median_restore_seconds(photo, FftPlanning::measured);
    std::printf(
        "%5d x %-5d %6.2f MP  restore %6.3f s, measured plans %6.3f s (saves %4.2f)  "
        "measuring %6.2f s = %5.1f photos\n",
        rows, cols, rows * static_cast<double>(cols) / 1e6, quick, measured, 1 - measured / quick,
        measuring, measuring / quick);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<int, int>> sizes;
    for (int i = 1; i < argc; ++i) {
        int rows = 0, cols = 0;
        if (std::sscanf(argv[i], "%dx%d", &rows, &cols) == 2 && rows > 0 && cols > 0) {
            sizes.emplace_back(rows, cols);
        }
    }
    if (sizes.empty()) {
        sizes = {{480, 640}, {1200, 1600}, {1944, 2592}, {2448, 3264}, {3456, 5184}};
    }
    for (const auto& [rows, cols] : sizes) {
        report(rows, cols);
    }
    return 0;
}
