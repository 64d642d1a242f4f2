/*
 * Lowers A to Z in its own copy: 'J' gives 74 - 65 + 97 = 106, 'j'.
 */
#include "system/lower_case.h"

namespace nivelux {

std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace nivelux
