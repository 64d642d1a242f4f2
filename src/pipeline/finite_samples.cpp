/*
 * Looks through 32- and 64-bit floating-point pictures for NaN and infinite samples and throws
 * with the place and value of the first one. The overload without workers starts helpers of its
 * own, for those two depths alone, and hands on to the other, which picks the sample type by
 * depth. A parallel pass finds only the lowest failing row, shared between threads in one atomic;
 * a serial pass then finds the sample inside that row.
 */
#include "pipeline/finite_samples.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "enhance/parallel_rows.h"
#include "enhance/row_workers.h"
#include "enhance/usable_cores.h"

namespace nivelux {

namespace {

struct Place {
    int row = 0;
    int column = 0;
    int channel = 0;
    double value = 0;
};

// Without a branch per sample, so that the loop is vectorised: a NaN fails the comparison too.
template <typename T>
bool row_is_finite(const T* row, std::ptrdiff_t samples) {
    unsigned outside = 0;
    for (std::ptrdiff_t i = 0; i < samples; ++i) {
        outside |= !(std::abs(row[i]) <= std::numeric_limits<T>::max());
    }
    return outside == 0;
}

// Every row is looked at on the usable cores; the first row that fails is then searched alone.
template <typename T>
bool find_non_finite(const cv::Mat& picture, Place& place, RowWorkers& workers) {
    const int channels = picture.channels();
    const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(picture.cols) * channels;
    // The row count stands for "none found", as no row has that index.
    std::atomic<int> first_row{picture.rows};
    parallel_rows(workers, 0, picture.rows, [&](int r) {
        if (!row_is_finite(picture.ptr<T>(r), samples)) {
            int seen = first_row.load();
            // Keeps the lowest row in whatever order the threads finish: a failed exchange reloads
            // `seen`, and the loop ends once the stored row is no greater than r. If rows 7 and 4
            // both fail, 4 replaces 7, while 7 arriving after 4 changes nothing.
            while (r < seen && !first_row.compare_exchange_weak(seen, r)) {
            }
        }
    });
    if (first_row.load() == picture.rows) {
        return false;
    }
    const int r = first_row.load();
    const T* row = picture.ptr<T>(r);
    std::ptrdiff_t i = 0;
    // Needs no bound, as this row is known to hold a sample that stops it.
    while (std::isfinite(row[i])) {
        ++i;
    }
    // Channels are interleaved: with 3 of them, i = 10 is column 3, channel 1.
    place = {r, static_cast<int>(i / channels), static_cast<int>(i % channels),
             static_cast<double>(row[i])};
    return true;
}

std::string value_name(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

void require_finite_samples(const cv::Mat& picture, const char* whose) {
    if (picture.depth() == CV_32F || picture.depth() == CV_64F) {
        RowWorkers workers(usable_cores());
        require_finite_samples(picture, whose, workers);
    }
}

void require_finite_samples(const cv::Mat& picture, const char* whose, RowWorkers& workers) {
    Place place;
    const bool found = picture.depth() == CV_32F ? find_non_finite<float>(picture, place, workers)
                       : picture.depth() == CV_64F
                           ? find_non_finite<double>(picture, place, workers)
                           : false;
    if (found) {
        throw NonFiniteSamples(std::string(whose) + " holds NaN or infinite samples; the first, " +
                               value_name(place.value) + ", is at row " +
                               std::to_string(place.row) + ", column " +
                               std::to_string(place.column) + ", channel " +
                               std::to_string(place.channel) + ", counted from 0");
    }
}

}  // namespace nivelux
