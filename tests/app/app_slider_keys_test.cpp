#include <QApplication>

#include "app/app_fixture.h"
#include "app/manual_restorations.h"

namespace nivelux {
namespace {

using SliderKeys = AppFixture;

// A slider the user clicked keeps the keyboard focus; an arrow key then restores the picture
// with the stepped value, as the slider's "↑" would.
TEST_F(SliderKeys, RightOnTheFocusedPSliderRestoresWithTheSteppedValue) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    restorations.finish(0, uniform(picture, 10));
    ASSERT_TRUE(wait_idle());

    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    probe().p_slider()->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), probe().p_slider());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);

    EXPECT_EQ(labels(), QStringList({"p=0.36", "q=0.60", "K=0.040"}));
    EXPECT_DOUBLE_EQ(probe().p_slider()->get(), 0.36);
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    const auto call = restorations.call(1);
    EXPECT_DOUBLE_EQ(call.p, 0.36);
    EXPECT_DOUBLE_EQ(call.q, 0.6);
    EXPECT_DOUBLE_EQ(call.K, 0.04);
    restorations.finish(1, uniform(picture, 20));
    ASSERT_TRUE(wait_for([&] { return same(view().proc_image(), uniform(picture, 20)); }));
}

}  // namespace
}  // namespace nivelux
