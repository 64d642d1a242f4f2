#include "enhance/decode_srgb.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "enhance/parallel_rows.h"

namespace nivelux {

namespace {

constexpr int STEPS = 4096;

double decoded(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// The curve at 4097 points: linear interpolation between them errs by under 1e-7, below float's
// own resolution near 1, at a fraction of the cost of a pow per sample.
struct Curve {
    std::array<float, STEPS + 2> points{};

    Curve() {
        for (int i = 0; i <= STEPS; ++i) {
            points[static_cast<std::size_t>(i)] = static_cast<float>(decoded(double(i) / STEPS));
        }
        points[STEPS + 1] = points[STEPS];
    }

    // Written so that a NaN lands on 0 rather than on an undefined conversion.
    float operator()(float encoded) const {
        const float at = encoded > 0 ? std::min(encoded, 1.0f) * STEPS : 0.0f;
        const int below = static_cast<int>(at);
        const float low = points[static_cast<std::size_t>(below)];
        return low + (at - static_cast<float>(below)) *
                         (points[static_cast<std::size_t>(below) + 1] - low);
    }
};

}  // namespace

void decode_srgb(cv::Mat& unit_samples) {
    CV_Assert(unit_samples.depth() == CV_32F);
    static const Curve curve;
    const int width = unit_samples.cols * unit_samples.channels();
    parallel_rows(0, unit_samples.rows, [&](int y) {
        float* row = unit_samples.ptr<float>(y);
        std::transform(row, row + width, row, curve);
    });
}

}  // namespace nivelux
