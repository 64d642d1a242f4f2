#include "pipeline/size_planning.h"

namespace nivelux {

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
        if (count >= kPhotosThatRepayMeasuring) {
            chosen.emplace(size, FftPlanning::measured);
        }
    }
    return chosen;
}

FftPlanning planning_for(const std::map<PhotoSize, FftPlanning>& chosen, int rows, int cols) {
    for (const PhotoSize& size : {PhotoSize{rows, cols}, PhotoSize{cols, rows}}) {
        if (const auto found = chosen.find(size); found != chosen.end()) {
            return found->second;
        }
    }
    return FftPlanning::quick;
}

}  // namespace nivelux
