#pragma once

#include <array>
#include <optional>
#include <string>

namespace nivelux {

// One parameter of the restoration as the window's slider offers it: the values from, from +
// step, ... up to `to`, starting at `initial`, shown with `decimals` decimals as the window's
// label after an open shows it ("K=0.040").
struct ParameterRange {
    const char* name;
    double from;
    double to;
    double step;
    double initial;
    int decimals;
};

// Every value of the enhancement that the window offers and the batch program accepts. Nothing
// else in the program restates them.
inline constexpr ParameterRange P_RANGE{"p", 0.24, 0.44, 0.02, 0.34, 2};
inline constexpr ParameterRange Q_RANGE{"q", 0.02, 0.94, 0.02, 0.6, 2};
inline constexpr ParameterRange K_RANGE{"K", 0.01, 0.1, 0.03, 0.04, 3};
inline constexpr std::array<ParameterRange, 3> PARAMETER_RANGES{P_RANGE, Q_RANGE, K_RANGE};

// The CLAHE buttons' clip limits, in the order they stand, and the tiles across and down.
inline constexpr std::array<double, 6> CLAHE_CLIPS{0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
inline constexpr int CLAHE_CLIP_DECIMALS = 1;  // "2.0", as the buttons show it
inline constexpr int CLAHE_GRID = 8;

// What a saved file's name gains after its stem: "c" for a CLAHE version, "p" for any other.
inline constexpr const char* RESTORED_SUFFIX = "p";
inline constexpr const char* CLAHE_SUFFIX = "c";

struct EnhanceSettings {
    double p = P_RANGE.initial;
    double q = Q_RANGE.initial;
    double K = K_RANGE.initial;
    std::optional<double> clahe_clip;  // absent: the restored version
};

inline std::string save_suffix(bool clahe) {
    return clahe ? CLAHE_SUFFIX : RESTORED_SUFFIX;
}

}  // namespace nivelux
