/*
 * Writes settings as fixed-point text. Each value of the restoration is paired with the name and
 * decimals of its range, and the pairs are then joined into one line, so both forms share the same
 * rounding.
 */
#include "pipeline/setting_text.h"

#include <charconv>

namespace nivelux {

std::string setting_text(double value, int decimals) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    // to_chars writes no terminating zero, so the string is cut at the end it returned.
    return std::string(text.data(), end);
}

std::array<ParameterText, 3> parameter_texts(const EnhanceSettings& settings) {
    // The loop below pairs values and ranges by index, so this order must follow PARAMETER_RANGES.
    const std::array<double, 3> values{settings.p, settings.q, settings.K};
    std::array<ParameterText, 3> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ParameterRange& range = PARAMETER_RANGES[i];
        texts[i] = {range.name, setting_text(values[i], range.decimals)};
    }
    return texts;
}

std::string restoration_text(const EnhanceSettings& settings) {
    std::string text;
    for (const ParameterText& parameter : parameter_texts(settings)) {
        if (!text.empty()) {
            text += ' ';
        }
        text.append(parameter.name).append("=").append(parameter.value);
    }
    return text;
}

std::string clahe_clip_text(double clip) {
    return setting_text(clip, CLAHE_CLIP_DECIMALS);
}

}  // namespace nivelux
