/*
 * Checks how a picture's name is shortened to fit a given width while the details after it stay
 * whole. The widths are worked out from the same font metrics that the function receives, so the
 * cases hold for whatever font the machine has.
 */
#include "app/widgets/elided_name.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace nivelux {
namespace {

// Whatever the font, the details stay whole and the name keeps its two ends around an ellipsis,
// within the width given when there is room for that much.
TEST(ElidedNameText, CutsTheMiddleOfTheNameAndNeverTheDetails) {
    const QFontMetrics metrics(QApplication::font());
    const QString name =
        QStringLiteral("patient_0042_left_eye_visit_2023-05-17_fundus_camera_export_final.jpg");
    const QString details = QStringLiteral("  3900 × 3072, 8-bit");
    const int whole = metrics.horizontalAdvance(name + details);
    // The narrowest text that still obeys the rules: no name left, just the ellipsis and the
    // details.
    const int least = metrics.horizontalAdvance(QStringLiteral("…") + details);
    struct Case {
        const char* what;
        int width;
        bool cut;
    };
    const Case cases[] = {
        {"room to spare", whole + 50, false},
        {"a third of the name gone", whole - metrics.horizontalAdvance(name) / 3, true},
        {"room for little but the details", least + 2 * metrics.horizontalAdvance(QLatin1Char('W')),
         true},
        {"no room at all", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = elided_name_text(name, details, metrics, c.width);
        EXPECT_TRUE(text.endsWith(details)) << text.toStdString();
        const QString shown = text.chopped(details.size());
        if (!c.cut) {
            EXPECT_EQ(shown, name);
            continue;
        }
        const qsizetype ellipsis = shown.indexOf(QStringLiteral("…"));
        ASSERT_GE(ellipsis, 0) << text.toStdString();
        EXPECT_TRUE(name.startsWith(shown.left(ellipsis))) << text.toStdString();
        // The ellipsis is one UTF-16 unit, so the name's tail starts one position after it.
        EXPECT_TRUE(name.endsWith(shown.mid(ellipsis + 1))) << text.toStdString();
        // Below this width not even the bare ellipsis and details fit, so the text may overflow,
        // as it must at width 0. Above it two pixels of slack are allowed, since the width of a
        // joined text need not equal the sum of its parts.
        if (c.width >= least) {
            EXPECT_LE(metrics.horizontalAdvance(text), c.width + 2) << text.toStdString();
        }
    }
}

}  // namespace
}  // namespace nivelux
