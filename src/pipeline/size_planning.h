#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "enhance/fft_planning.h"

namespace nivelux {

// A photo's size as its transforms see it: rows, then columns.
using PhotoSize = std::pair<int, int>;

// Whether a size's plans are worth measuring is a matter of seconds: what timing them costs,
// against what the measured plans then save on each photo of that size. Both were measured with
// bench_planning (empty cache, four cores, ten sizes from 36 x 50 to 3456 x 5184):
// - Timing a size's four plans grows with its sides: 0.07 s at 36 x 50, 0.42 s at 512 x 512,
//   0.6 to 1.6 s near 1 MP, 2.6 s at 18 MP, and never beyond four times the planner's limit per
//   plan (fft_plans.cpp).
// - The measured plans take about 0.3 off a restoration from 3 MP on; below, FFTW's estimates
//   are about as fast, and the measured share fell between -0.5 and 0.2 from run to run (0 on
//   average at 512 x 512), so it is taken to fall linearly to nothing.
// - A restoration costs about 0.021 s per megapixel on two cores.
// So 300 photos of 512 x 512 would pay 0.42 s to save a few milliseconds: a size is measured only
// where the photos of this run win back what it costs.
inline constexpr double kMeasuringBaseSeconds = 0.05;
inline constexpr double kMeasuringSecondsPerSideSample = 3.5e-4;  // per sample of rows + cols
inline constexpr double kMeasuringSecondsAtMost = 6.0;
inline constexpr double kMeasuredShareSaved = 0.3;
inline constexpr double kMegapixelsForFullShare = 3.0;
inline constexpr double kRestoreSecondsPerMegapixel = 0.021;
// Below this many photos, a size is never measured, however large: the share measured plans
// save varies from size to size (from a tenth to a third), and a few photos may save nothing.
inline constexpr int kFewestPhotosToMeasure = 30;

// What timing the plans of rows x cols costs, and what its measured plans save on each photo.
double measuring_seconds(const PhotoSize& size);
double seconds_saved_per_photo(const PhotoSize& size);

// How many photos of rows x cols a run needs for measuring their plans to pay.
int photos_that_repay_measuring(const PhotoSize& size);

// The planning for each size among `sizes`, the sizes a run's photos declare, one per photo;
// nothing for a photo whose size is not known before it is decoded, which is then not counted.
// A size absent from the result is to be planned quickly.
// `photos_needed` tells how many photos of a size repay measuring it.
std::map<PhotoSize, FftPlanning> planning_by_size(
    const std::vector<std::optional<PhotoSize>>& sizes,
    const std::function<int(const PhotoSize&)>& photos_needed = photos_that_repay_measuring);

// The planning `chosen` gives a decoded photo of rows x cols. A decoder that turns a photo a
// quarter turn swaps what its header declared, so the swapped size counts as the same photos.
FftPlanning planning_for(const std::map<PhotoSize, FftPlanning>& chosen, int rows, int cols);

}  // namespace nivelux
