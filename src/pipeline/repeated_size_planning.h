#pragma once

#include <map>
#include <mutex>

#include "enhance/fft_planning.h"
#include "pipeline/size_planning.h"

namespace nivelux {

// How photos handed over one at a time, with nothing said of those to come (the Python module's
// calls), have their transforms planned. The batch program counts a run's sizes before it starts
// (size_planning.h); here a size earns measured plans from what it has already cost: once its
// restorations in this process have taken as long as measuring its plans does (by the batch
// program's reckoning, measuring_seconds), it is measured, and the plans go to the cache file for
// every later process. Like renting until the rent paid
// would have bought: a size met only a few times never pays for measuring, and one met again and
// again pays at most twice what it would have cost with the best plans from the start.
//
// Safe to call from several threads at once.
class RepeatedSizePlanning {
public:
    // The planning for the next restoration of a photo of `size`.
    FftPlanning planning_for(const PhotoSize& size);

    // Counts a restoration of a photo of `size` that took `seconds`.
    void record(const PhotoSize& size, double seconds);

private:
    struct Tally {
        int restorations = 0;
        double seconds = 0;
    };

    std::mutex mutex_;
    std::map<PhotoSize, Tally> tallies_;
};

// However long they took, fewer restorations than this say nothing of what comes next: one large
// photo can take seconds.
inline constexpr int kFewestRestorationsToMeasure = 3;
// Sizes counted at once, so that a process that meets a new size with every photo keeps a table
// of bounded size; a size beyond them is planned quickly.
inline constexpr std::size_t kSizesCounted = 4096;

}  // namespace nivelux
