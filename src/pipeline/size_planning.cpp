/*
 * Decides which photo sizes deserve measured transform plans. A run's declared sizes are counted
 * and held against a threshold that falls as photos grow; the resulting map is then consulted for
 * each decoded photo.
 */
#include "pipeline/size_planning.h"

#include <algorithm>
#include <cmath>

namespace nivelux {

int photos_that_repay_measuring(const PhotoSize& size) {
    const double megapixels = static_cast<double>(size.first) * size.second / 1e6;
    // A 3456 x 5184 photo has about 17.9 megapixels, and 540 / 17.9 rounds up to 31 photos. The
    // floor of 1e-6 keeps an empty size from dividing by zero.
    const double photos = std::ceil(kMegapixelsThatRepayMeasuring / std::max(megapixels, 1e-6));
    return static_cast<int>(
        std::clamp<double>(photos, kFewestPhotosToMeasure, kPhotosThatAlwaysRepayMeasuring));
}

std::map<PhotoSize, FftPlanning> planning_by_size(
    const std::vector<std::optional<PhotoSize>>& sizes) {
    std::map<PhotoSize, int> photos;
    for (const std::optional<PhotoSize>& size : sizes) {
        if (size) {
            ++photos[*size];
        }
    }
    std::map<PhotoSize, FftPlanning> chosen;
    for (const auto& [size, count] : photos) {
        if (count >= photos_that_repay_measuring(size)) {
            chosen.emplace(size, FftPlanning::measured);
        }
    }
    return chosen;
}

FftPlanning planning_for(const std::map<PhotoSize, FftPlanning>& chosen, int rows, int cols) {
    // The size as decoded is looked up before the swapped one, so its own entry wins.
    for (const PhotoSize& size : {PhotoSize{rows, cols}, PhotoSize{cols, rows}}) {
        if (const auto found = chosen.find(size); found != chosen.end()) {
            return found->second;
        }
    }
    return FftPlanning::quick;
}

}  // namespace nivelux
