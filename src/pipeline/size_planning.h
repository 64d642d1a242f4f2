#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "enhance/fft_planning.h"

namespace nivelux {

// A photo's size as its transforms see it: rows, then columns.
using PhotoSize = std::pair<int, int>;

// Timing plans for a size costs about as long as restoring kMeasuringCostInPhotos photos of that
// size with FFTW's estimated plans, and the measured plans then take about a third off every
// photo of that size. A run therefore measures a size's plans only when it holds at least three
// times that many photos of it: fewer never win back the seconds spent. (bench_planning gives
// both numbers on the machine at hand.)
inline constexpr int kMeasuringCostInPhotos = 3;
inline constexpr int kPhotosThatRepayMeasuring = 3 * kMeasuringCostInPhotos;

// The planning for each size among `sizes`, the sizes a run's photos declare, one per photo;
// nothing for a photo whose size is not known before it is decoded, which is then not counted.
// A size absent from the result is to be planned quickly.
std::map<PhotoSize, FftPlanning> planning_by_size(
    const std::vector<std::optional<PhotoSize>>& sizes);

// The planning `chosen` gives a decoded photo of rows x cols. A decoder that turns a photo a
// quarter turn swaps what its header declared, so the swapped size counts as the same photos.
FftPlanning planning_for(const std::map<PhotoSize, FftPlanning>& chosen, int rows, int cols);

}  // namespace nivelux
