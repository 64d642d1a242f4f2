#pragma once

#include <stdexcept>

#include <opencv2/core.hpp>

namespace nivelux {

class RowWorkers;

// A picture that holds a NaN or an infinity, or whose enhancement would: the transform spreads
// one such sample over every pixel of its channel, so a job refuses the picture instead of
// handing back a channel of NaN. what() tells where the first one is.
class NonFiniteSamples : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws NonFiniteSamples when a floating-point `picture` holds a NaN or an infinity, naming the
// first in row order ("the picture holds NaN or infinite samples; the first, NaN, is at row 4,
// column 3, channel 1, counted from 0"); `whose` names the picture ("the picture", "the
// enhanced picture"). Integer pictures hold none. Every finite value passes, the largest
// doubles too.
void require_finite_samples(const cv::Mat& picture, const char* whose = "the picture");
// The same, with the rows looked at on the threads of `workers`.
void require_finite_samples(const cv::Mat& picture, const char* whose, RowWorkers& workers);

}  // namespace nivelux
