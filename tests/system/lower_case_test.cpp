#include "system/lower_case.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace nivelux {
namespace {

// Extensions and the names a folder walk compares in lower case; other bytes, those of a UTF-8
// name among them, stay as they are, under the C locale and under a user's.
TEST(LowerCase, LowersAsciiLettersOnlyUnderEveryLocale) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"C", "es_ES.UTF-8", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, locale) == nullptr) {
            continue;
        }
        for (const Case& c :
             {Case{".JPG", ".jpg"}, Case{".Tiff", ".tiff"}, Case{"DICOMDIR", "dicomdir"},
              Case{"IM0001.DCM", "im0001.dcm"}, Case{"already.png", "already.png"}, Case{"", ""},
              Case{"AZ@[`{", "az@[`{"}, Case{"\xC3\x89TUDE.\xC3\x96L", "\xC3\x89tude.\xC3\x96l"}}) {
            EXPECT_EQ(lower_case(c.text), c.lower) << c.text << " under " << locale;
        }
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace nivelux
