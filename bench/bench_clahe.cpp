// Times the lightness CLAHE on a 20-megapixel picture at each depth it takes, against the 8-bit
// picture of the same photo in the same run: deeper pictures go through float Lab and the
// program's own CLAHE, and should cost a few times the 8-bit path at most.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "enhance/apply_clahe_color.h"
#include "median_reporter.h"

namespace {

constexpr int ROWS = 3888;
constexpr int COLS = 5184;
constexpr double CLIP = 2.0;

// A smooth photo with noise on it, so that every tile's histogram is spread.
cv::Mat photo_8_bit() {
    cv::Mat image(ROWS, COLS, CV_8UC3);
    cv::RNG(1).fill(image, cv::RNG::NORMAL, cv::Scalar(60, 110, 170), cv::Scalar(25, 25, 25));
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2);
    return image;
}

cv::Mat at_depth(const cv::Mat& eight_bit, int depth) {
    const double scale = depth == CV_16U ? 257.0 : depth == CV_8U ? 1.0 : 1.0 / 255;
    cv::Mat image;
    eight_bit.convertTo(image, depth, scale);
    return image;
}

void clahe(benchmark::State& state, int depth) {
    const cv::Mat image = at_depth(photo_8_bit(), depth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nivelux::apply_clahe_color(image, CLIP).data);
    }
}

// Prints the usual table, then each depth's median over the 8-bit median.
class RatioReporter : public nivelux::bench::MedianReporter {
public:
    void Finalize() override {
        std::ostream& out = GetOutputStream();
        const double eight_bit = medians().at("clahe/8-bit").wall;
        out << "\nmedians, ms, and their ratio to the 8-bit picture's\n" << std::fixed;
        for (const auto& [name, times] : medians()) {
            out << std::setw(14) << name << std::setprecision(0) << std::setw(8) << times.wall
                << std::setprecision(2) << std::setw(7) << times.wall / eight_bit << "\n";
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::pair<const char*, int> depths[] = {
        {"8-bit", CV_8U}, {"16-bit", CV_16U}, {"float", CV_32F}, {"double", CV_64F}};
    for (const auto& [name, depth] : depths) {
        benchmark::RegisterBenchmark((std::string("clahe/") + name).c_str(), clahe, depth)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
