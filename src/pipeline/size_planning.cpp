/*
 * Weighs the seconds spent timing a size's plans against the seconds they save per photo.
 * planning_by_size counts a run's photos by size and keeps the sizes with enough of them;
 * planning_for then looks decoded photos up in that map and falls back to quick planning.
 */
#include "pipeline/size_planning.h"

#include <algorithm>
#include <cmath>

namespace nivelux {

namespace {

double megapixels_of(const PhotoSize& size) {
    return static_cast<double>(size.first) * size.second / 1e6;
}

}  // namespace

double measuring_seconds(const PhotoSize& size) {
    const double sides = static_cast<double>(size.first) + size.second;
    return std::min(kMeasuringBaseSeconds + kMeasuringSecondsPerSideSample * sides,
                    kMeasuringSecondsAtMost);
}

double seconds_saved_per_photo(const PhotoSize& size) {
    const double megapixels = megapixels_of(size);
    // Below 3 megapixels the share shrinks in proportion: 1.5 megapixels gives 0.15, which saves
    // about 0.005 s a photo.
    const double share = kMeasuredShareSaved * std::min(1.0, megapixels / kMegapixelsForFullShare);
    return share * kRestoreSecondsPerMegapixel * megapixels;
}

int photos_that_repay_measuring(const PhotoSize& size) {
    constexpr double kNever = 1e9;  // more photos than any run holds
    const double saved = seconds_saved_per_photo(size);
    // For 1000 x 3000, measuring costs 0.05 + 0.00035 * 4000 = 1.45 s and saves 0.0189 s a photo,
    // so 77 photos repay it.
    const double photos = saved > 0 ? std::ceil(measuring_seconds(size) / saved) : kNever;
    // Clamping comes before the cast, so that the value fits an int.
    return static_cast<int>(std::clamp<double>(photos, kFewestPhotosToMeasure, kNever));
}

std::map<PhotoSize, FftPlanning> planning_by_size(
    const std::vector<std::optional<PhotoSize>>& sizes,
    const std::function<int(const PhotoSize&)>& photos_needed) {
    std::map<PhotoSize, int> photos;
    for (const std::optional<PhotoSize>& size : sizes) {
        if (size) {
            ++photos[*size];
        }
    }
    std::map<PhotoSize, FftPlanning> chosen;
    for (const auto& [size, count] : photos) {
        if (count >= photos_needed(size)) {
            chosen.emplace(size, FftPlanning::measured);
        }
    }
    return chosen;
}

FftPlanning planning_for(const std::map<PhotoSize, FftPlanning>& chosen, int rows, int cols) {
    // The size as decoded is tried first; the swapped one decides only when that is absent.
    for (const PhotoSize& size : {PhotoSize{rows, cols}, PhotoSize{cols, rows}}) {
        if (const auto found = chosen.find(size); found != chosen.end()) {
            return found->second;
        }
    }
    return FftPlanning::quick;
}

}  // namespace nivelux
