#pragma once

#include <string>

namespace nivelux {

// A setting's value as the window's labels show it ("0.60", "0.040", "2.0"), for the records a
// saved file carries, so that they read as the settings were chosen: every value on a slider's
// grid is exact at its decimals, and rounding undoes the sliders' sums of steps
// (0.33999999999999997 for 0.34). The same in every locale.
std::string setting_text(double value, int decimals);

}  // namespace nivelux
