#pragma once

#include <opencv2/core.hpp>

namespace nivelux {

class RowWorkers;

// The restoration filter W = H / (H^2 + K/10), H = exp(-(u^2 + v^2)^p * (A/2)^p / 2), for a
// rows x cols image, where u and v are integer frequency-bin indices.
//
// W depends only on u^2 + v^2, so the whole filter is held as a (rows / 2 + 1) x (cols / 2 + 1)
// CV_64F table indexed by |v| and |u|. Row r of a rows x cols half spectrum (as FFTW lays it
// out) uses table row min(r, rows - r); its column c uses table column c.
cv::Mat restoration_filter(int rows, int cols, double p, double q, double K);
// The same, computed on the threads of `workers`.
cv::Mat restoration_filter(int rows, int cols, double p, double q, double K, RowWorkers& workers);

}  // namespace nivelux
