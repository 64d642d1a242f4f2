#pragma once

#include <map>
#include <optional>

#include "pipeline/enhancement_settings.h"

class QPushButton;

namespace nivelux {

class SteppedSlider;

// Puts the three sliders at the settings' p, q and K and writes their labels as an open does
// (K with three decimals), so that the controls read what made the picture they describe.
void show_slider_settings(SteppedSlider& p, SteppedSlider& q, SteppedSlider& K,
                          const EnhanceSettings& settings);

// The same for controls that may already read those settings: a label that does, with two
// decimals or three, is left as it is.
void align_slider_settings(SteppedSlider& p, SteppedSlider& q, SteppedSlider& K,
                           const EnhanceSettings& settings);

// Sinks the button of `clip` and raises the others; none is sunken without a clip.
void show_clahe_selection(const std::map<double, QPushButton*>& buttons,
                          std::optional<double> clip);

}  // namespace nivelux
