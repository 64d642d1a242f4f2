/*
 * Keeps a tally of restorations and seconds for each photo size, filled by record() and read by
 * planning_for(), both under one lock. A size gets measured plans only once its count and its time
 * have both reached their thresholds.
 */
#include "pipeline/repeated_size_planning.h"

namespace nivelux {

FftPlanning RepeatedSizePlanning::planning_for(const PhotoSize& size) {
    std::lock_guard lock(mutex_);
    const auto found = tallies_.find(size);
    if (found == tallies_.end()) {
        return FftPlanning::quick;
    }
    const Tally& tally = found->second;
    return tally.restorations >= kFewestRestorationsToMeasure &&
                   tally.seconds >= measuring_seconds(size)
               ? FftPlanning::measured
               : FftPlanning::quick;
}

void RepeatedSizePlanning::record(const PhotoSize& size, double seconds) {
    std::lock_guard lock(mutex_);
    auto found = tallies_.find(size);
    if (found == tallies_.end()) {
        // A full table turns away new sizes only; those already in it go on counting.
        if (tallies_.size() >= kSizesCounted) {
            return;
        }
        found = tallies_.emplace(size, Tally{}).first;
    }
    ++found->second.restorations;
    found->second.seconds += seconds;
}

}  // namespace nivelux
