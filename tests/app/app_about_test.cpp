/*
 * Clicks the About button twice and expects two separate windows, found among the main window's
 * direct children by being top-level and titled "About". Each is then checked for its fixed size,
 * its centred position and its text lines, and the main window for staying usable meanwhile.
 */
#include <QLabel>

#include "app/app_fixture.h"

namespace nivelux {
namespace {

using AboutBox = AppFixture;

// Halves rounding down, where C++ division rounds toward zero: -5 gives (-5 - 1) / 2 = -3, not -2.
// It matters when the box is larger than the main window and the difference is negative.
int floor_div2(int value) {
    return value >= 0 ? value / 2 : (value - 1) / 2;
}

TEST_F(AboutBox, EachPressOpensAFixedWindowCentredOverTheMainWindow) {
    make_app();
    app->move(40, 30);
    QTest::mouseClick(probe().btn_about(), Qt::LeftButton);
    QTest::mouseClick(probe().btn_about(), Qt::LeftButton);

    QList<QWidget*> abouts;
    for (QWidget* child : app->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->windowTitle() == QStringLiteral("About")) {
            abouts << child;
        }
    }
    ASSERT_EQ(abouts.size(), 2);
    for (QWidget* about : abouts) {
        EXPECT_TRUE(about->isVisible());
        EXPECT_FALSE(about->isModal());
        EXPECT_EQ(about->minimumSize(), about->maximumSize());
        EXPECT_EQ(about->x(), app->x() + floor_div2(app->width() - about->width()));
        EXPECT_EQ(about->y(), app->y() + floor_div2(app->height() - about->height()));
        const QList<QLabel*> lines = about->findChildren<QLabel*>();
        ASSERT_EQ(lines.size(), 8);
        EXPECT_EQ(lines[0]->text(), QStringLiteral("Nivelux V.1"));
        EXPECT_EQ(lines[1]->text(), QStringLiteral("Eye fundus images enhancement program"));
        EXPECT_EQ(lines[5]->text(), QStringLiteral("2025"));
    }
    // The main window stays usable while the boxes are open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(probe().btn_upload()->isEnabled());
}

}  // namespace
}  // namespace nivelux
