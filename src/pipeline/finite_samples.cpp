#include "pipeline/finite_samples.h"

#include <cmath>
#include <string>

namespace nivelux {

namespace {

struct Place {
    int row = 0;
    int column = 0;
    int channel = 0;
    double value = 0;
};

template <typename T>
bool find_non_finite(const cv::Mat& picture, Place& place) {
    const int channels = picture.channels();
    const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(picture.cols) * channels;
    for (int r = 0; r < picture.rows; ++r) {
        const T* row = picture.ptr<T>(r);
        for (std::ptrdiff_t i = 0; i < samples; ++i) {
            if (!std::isfinite(row[i])) {
                place = {r, static_cast<int>(i / channels), static_cast<int>(i % channels),
                         static_cast<double>(row[i])};
                return true;
            }
        }
    }
    return false;
}

std::string value_name(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

void require_finite_samples(const cv::Mat& picture, const char* whose) {
    Place place;
    const bool found = picture.depth() == CV_32F   ? find_non_finite<float>(picture, place)
                       : picture.depth() == CV_64F ? find_non_finite<double>(picture, place)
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
