#pragma once

#include <optional>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

// Where a value typed by hand lies among the values a slider offers. Every program that takes
// settings from outside the window refuses the others, so that no picture is made that the window
// could not make again.
struct GridPlace {
    enum class Kind {
        on_grid,  // one of the slider's values
        outside,  // below `from`, beyond `to`, or not a finite number
        between,  // within the range, between the values `below` and `above`
    };
    Kind kind = Kind::outside;
    double below = 0;
    double above = 0;
};

// Decimal input such as "0.44" may land a hair beyond the value it names.
inline constexpr double GRID_TOLERANCE = 1e-9;

GridPlace place_on_grid(const ParameterRange& range, double value);

// The clip of CLAHE_CLIPS that `value` names, within GRID_TOLERANCE; nothing for any other.
std::optional<double> clahe_clip_named(double value);

}  // namespace nivelux
