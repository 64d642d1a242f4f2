/*
 * Splits a picture into a float Lab plane and a separate lightness plane, equalises the lightness,
 * then merges it back and converts to the input's type. The Lab plane is carried through both row
 * passes, so a and b reach the second unchanged. Equalising sits between the passes because its
 * tile histograms need the whole lightness plane.
 */
#include "enhance/clahe_in_float_lab.h"

#include <opencv2/imgproc.hpp>

#include "enhance/continuous_clahe.h"
#include "enhance/decode_srgb.h"
#include "enhance/parallel_rows.h"

namespace nivelux {

namespace {

// Float L runs from 0 to 100, continuous_clahe's levels from 0 to 255.
constexpr double LEVELS_PER_L = 255.0 / 100.0;
constexpr int ROWS_PER_CHUNK = 16;

struct FloatLab {
    cv::Mat lab;
    cv::Mat levels;
};

// The linear conversion: OpenCV's own sRGB BGR2Lab for float resolves each channel to a 512th.
FloatLab float_lab_of(const cv::Mat& image, double white, RowWorkers& workers) {
    FloatLab result{cv::Mat(image.size(), CV_32FC3), cv::Mat(image.size(), CV_32FC1)};
    parallel_rows(
        workers, 0, image.rows, ROWS_PER_CHUNK, [] { return cv::Mat(); },
        [&](int y, cv::Mat& linear) {
            image.row(y).convertTo(linear, CV_32F, 1.0 / white);
            decode_srgb(linear);
            // A header onto the result's own row: its size and type already match, so cvtColor
            // writes there instead of allocating.
            cv::Mat lab_row = result.lab.row(y);
            cv::cvtColor(linear, lab_row, cv::COLOR_LBGR2Lab);
            const float* lab = lab_row.ptr<float>();
            float* levels = result.levels.ptr<float>(y);
            for (int x = 0; x < image.cols; ++x) {
                // L of 50 becomes level 127.5, and the fraction is kept.
                levels[x] = lab[3 * x] * static_cast<float>(LEVELS_PER_L);
            }
        });
    return result;
}

// Overwrites the L channel of lab, so the caller's Lab picture is used up.
cv::Mat bgr_of(cv::Mat& lab, const cv::Mat& levels, int type, double white, RowWorkers& workers) {
    cv::Mat result(lab.size(), type);
    parallel_rows(
        workers, 0, lab.rows, ROWS_PER_CHUNK, [] { return cv::Mat(); },
        [&](int y, cv::Mat& unit) {
            float* lab_row = lab.ptr<float>(y);
            const float* equalised = levels.ptr<float>(y);
            for (int x = 0; x < lab.cols; ++x) {
                lab_row[3 * x] = equalised[x] / static_cast<float>(LEVELS_PER_L);
            }
            cv::cvtColor(lab.row(y), unit, cv::COLOR_Lab2BGR);
            cv::Mat result_row = result.row(y);
            // Integer types round and saturate here, so out-of-gamut colours clip to the type's
            // range.
            unit.convertTo(result_row, type, white);
        });
    return result;
}

}  // namespace

cv::Mat clahe_in_float_lab(const cv::Mat& image, double white, double clip, cv::Size grid,
                           RowWorkers& workers) {
    CV_Assert(image.channels() == 3);
    FloatLab lab = float_lab_of(image, white, workers);
    const cv::Mat equalised = continuous_clahe(lab.levels, clip, grid, workers);
    // Frees the old lightness before the result is allocated, lowering peak memory.
    lab.levels.release();
    return bgr_of(lab.lab, equalised, image.type(), white, workers);
}

}  // namespace nivelux
