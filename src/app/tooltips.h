#pragma once

#include <QString>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

// Tooltips. A slider: what its parameter does and its range. An arrow: its step, and the key that
// does the same on the slider. A CLAHE button: what it applies and the range of clip limits.
QString slider_tooltip(const ParameterRange& range);
QString arrow_tooltip(const ParameterRange& range, bool up);
QString clahe_tooltip(double clip);

}  // namespace nivelux
