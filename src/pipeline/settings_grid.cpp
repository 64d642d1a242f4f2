/*
 * Tests values typed as decimals against the window's choices, allowing for rounding in both the
 * input and the step arithmetic.
 */
#include "pipeline/settings_grid.h"

#include <algorithm>
#include <cmath>

namespace nivelux {

GridPlace place_on_grid(const ParameterRange& range, double value) {
    // NaN would pass both comparisons, so finiteness is tested first.
    if (!std::isfinite(value) || value < range.from - GRID_TOLERANCE ||
        value > range.to + GRID_TOLERANCE) {
        return {};
    }
    const double steps = (value - range.from) / range.step;
    // The distance to the nearest step is scaled back to the value's own units, in which the
    // tolerance is given.
    if (std::abs(steps - std::round(steps)) * range.step <= GRID_TOLERANCE) {
        return {GridPlace::Kind::on_grid};
    }
    // For p = 0.25, steps is about 0.5, so the neighbours are 0.24 and 0.26.
    const double below = range.from + std::floor(steps) * range.step;
    return {GridPlace::Kind::between, below, below + range.step};
}

std::optional<double> clahe_clip_named(double value) {
    const auto* match = std::find_if(CLAHE_CLIPS.begin(), CLAHE_CLIPS.end(), [&](double clip) {
        return std::abs(value - clip) < GRID_TOLERANCE;
    });
    if (match == CLAHE_CLIPS.end()) {
        return std::nullopt;
    }
    return *match;
}

}  // namespace nivelux
