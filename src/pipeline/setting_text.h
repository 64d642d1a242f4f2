#pragma once

#include <array>
#include <string>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

// A setting's value as the window's labels show it ("0.60", "0.040", "2.0"), for the records a
// saved file carries, so that they read as the settings were chosen: every value on a slider's
// grid is exact at its decimals, and rounding undoes the sliders' sums of steps
// (0.33999999999999997 for 0.34). The same in every locale.
std::string setting_text(double value, int decimals);

// One parameter of the restoration by its slider's name, its value at the decimals of its range.
struct ParameterText {
    const char* name;   // "K"
    std::string value;  // "0.040"
};

// p, q and K in the order of PARAMETER_RANGES, each at its range's decimals.
std::array<ParameterText, 3> parameter_texts(const EnhanceSettings& settings);

// The restoration's settings in one text, as the sliders' labels read after an open:
// "p=0.34 q=0.60 K=0.040". What the status bar says was restored, and what a derived DICOM
// instance's descriptions say, so that the two never read a setting differently.
std::string restoration_text(const EnhanceSettings& settings);

// A CLAHE clip as its button shows it: "2.0".
std::string clahe_clip_text(double clip);

}  // namespace nivelux
