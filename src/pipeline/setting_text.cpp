#include "pipeline/setting_text.h"

#include <array>
#include <charconv>

namespace nivelux {

std::string setting_text(double value, int decimals) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    return std::string(text.data(), end);
}

}  // namespace nivelux
