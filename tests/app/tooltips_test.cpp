/*
 * Pins the full wording of the tooltips for the sliders, their arrows and the CLAHE control. The
 * expected texts spell out the limits and steps, so changing a range constant means changing them
 * here as well.
 */
#include "app/tooltips.h"

#include <gtest/gtest.h>

namespace nivelux {
namespace {

TEST(Tooltips, SayWhatEachControlDoesItsRangeAndItsKey) {
    EXPECT_EQ(slider_tooltip(P_RANGE).toStdString(),
              "p: exponent of the blur the restoration undoes; 0.24 to 0.44 in steps of 0.02, "
              "restored on release");
    EXPECT_EQ(slider_tooltip(K_RANGE).toStdString(),
              "K: regularisation: higher keeps noise down, lower sharpens more; 0.01 to 0.10 in "
              "steps of 0.03, restored on release");
    // The flag picks the direction, and with it the limit quoted and the keys named: false gives
    // the lower end, true the upper.
    EXPECT_EQ(arrow_tooltip(Q_RANGE, false).toStdString(),
              "q one step (0.02) down, to at least 0.02 (Left or Down on the slider)");
    EXPECT_EQ(arrow_tooltip(Q_RANGE, true).toStdString(),
              "q one step (0.02) up, to at most 0.94 (Right or Up on the slider)");
    EXPECT_EQ(clahe_tooltip(2.0).toStdString(),
              "CLAHE on the restored picture's lightness, clip limit 2.0 (0.5 to 3.0: higher "
              "raises local contrast more)");
}

}  // namespace
}  // namespace nivelux
