#include "pipeline/setting_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace nivelux {
namespace {

// Values as the sliders reach them, by sums of steps that miss the decimal a hair: the text is
// the table's decimals of the value on the grid, p and q at two, K at three, the clip at one.
TEST(RestorationText, ReadsAtTheTableDecimals) {
    struct Case {
        EnhanceSettings settings;
        const char* text;
        const char* clip;
    };
    for (const Case& c : {
             Case{{0.34, 0.6, 0.04, std::nullopt}, "p=0.34 q=0.60 K=0.040", ""},
             Case{{0.24 + 5 * 0.02, 0.02 + 29 * 0.02, 0.01 + 2 * 0.03, 2.0},
                  "p=0.34 q=0.60 K=0.070",
                  "2.0"},
             Case{{0.44, 0.94, 0.1, 0.5}, "p=0.44 q=0.94 K=0.100", "0.5"},
             Case{{0.24, 0.02, 0.01, 3.0}, "p=0.24 q=0.02 K=0.010", "3.0"},
             Case{{0.33999999999999997, 0.58000000000000007, 0.039999999999999994, 1.5},
                  "p=0.34 q=0.58 K=0.040",
                  "1.5"},
         }) {
        EXPECT_EQ(restoration_text(c.settings), c.text);
        if (c.settings.clahe_clip) {
            EXPECT_EQ(clahe_clip_text(*c.settings.clahe_clip), c.clip);
        }
    }
}

// The record of a saved file keeps each value under its slider's name.
TEST(RestorationText, NamesEachParameterByItsSlider) {
    const auto texts = parameter_texts({0.26, 0.9, 0.07, std::nullopt});
    EXPECT_STREQ(texts[0].name, "p");
    EXPECT_EQ(texts[0].value, "0.26");
    EXPECT_STREQ(texts[1].name, "q");
    EXPECT_EQ(texts[1].value, "0.90");
    EXPECT_STREQ(texts[2].name, "K");
    EXPECT_EQ(texts[2].value, "0.070");
}

// A process under a locale with decimal commas, as the window's is in Spain, still writes points.
TEST(RestorationText, KeepsPointsUnderEveryLocale) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "es_ES.UTF-8") == nullptr) {
        GTEST_SKIP() << "no es_ES locale on this machine";
    }
    const std::string text = restoration_text({0.3, 0.5, 0.1, std::nullopt});
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(text, "p=0.30 q=0.50 K=0.100");
}

}  // namespace
}  // namespace nivelux
