#include "system/error_text.h"

#include <locale.h>
#include <string.h>

namespace nivelux {

std::string error_text(int error) {
    // The C locale's object is the library's own: asking for it allocates nothing.
    const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) {
        return ::strerror(error);
    }
    std::string text = ::strerror_l(error, c_locale);
    ::freelocale(c_locale);
    return text;
}

}  // namespace nivelux
