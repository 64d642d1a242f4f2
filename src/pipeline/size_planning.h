#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "enhance/fft_planning.h"

namespace nivelux {

// A photo's size as its transforms see it: rows, then columns.
using PhotoSize = std::pair<int, int>;

// Timing the plans for a size takes about as long whatever the size, 2 to 3.5 seconds for camera
// photos (bench_planning; bounded in fft_plans.cpp), and the measured plans then take about a
// fifth off a restoration, which on two cores costs about 0.021 s per megapixel: 0.0046 s saved
// per megapixel restored. A size repays its measuring once a run holds about 540 megapixels of
// it: 30 photos of 18 megapixels, 108 of 5, 280 of 2.
inline constexpr double kMegapixelsThatRepayMeasuring = 540;
// Below this many photos, a size is never measured, however large: the share measured plans
// save varies from size to size (from a tenth to a third), and a few photos may save nothing.
inline constexpr int kFewestPhotosToMeasure = 30;
// From this many photos on, a size is measured, however small. Small sizes never repay their
// measuring within a run (the planner's own overhead dominates), but a size met this often is
// one the user works with, and the measured plans are kept in the cache for every later run.
inline constexpr int kPhotosThatAlwaysRepayMeasuring = 200;

// How many photos of rows x cols a run needs for measuring their plans to pay.
int photos_that_repay_measuring(const PhotoSize& size);

// The planning for each size among `sizes`, the sizes a run's photos declare, one per photo;
// nothing for a photo whose size is not known before it is decoded, which is then not counted.
// A size absent from the result is to be planned quickly.
std::map<PhotoSize, FftPlanning> planning_by_size(
    const std::vector<std::optional<PhotoSize>>& sizes);

// The planning `chosen` gives a decoded photo of rows x cols. A decoder that turns a photo a
// quarter turn swaps what its header declared, so the swapped size counts as the same photos.
FftPlanning planning_for(const std::map<PhotoSize, FftPlanning>& chosen, int rows, int cols);

}  // namespace nivelux
