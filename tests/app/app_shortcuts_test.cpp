#include <QApplication>
#include <QLineEdit>
#include <QWheelEvent>
#include <cstdlib>
#include <functional>

#include "app/app_fixture.h"
#include "app/manual_restorations.h"

namespace nivelux {
namespace {

// The window with a picture opened and restored by a restoration the test finishes, active so
// that its shortcuts are live.
class Shortcuts : public AppFixture {
protected:
    void open_restored() {
        make_app(restorations.operations());
        activate();
        open(write_file("fundus.png", picture));
        ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
        restorations.finish(0, uniform(picture, 50));
        ASSERT_TRUE(wait_idle());
    }

    void activate() {
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    // Typed where the keyboard focus is, as a user would.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        QTest::keyClick(target, key, modifiers);
    }

    int about_windows() const {
        int count = 0;
        for (QWidget* child : app->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            count += child->isWindow() && child->windowTitle() == QStringLiteral("About");
        }
        return count;
    }

    void wheel_on_canvas(int delta) {
        const QPointF at(5, 5);
        QWheelEvent event(at, probe().canvas()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(probe().canvas(), &event);
    }

    struct ViewState {
        double zoom;
        int offset_x, offset_y;
        QRect drawn;
        bool operator==(const ViewState&) const = default;
    };
    ViewState view_state() const {
        const CanvasProbe canvas = view();
        return {canvas.zoom(), canvas.offset_x(), canvas.offset_y(),
                probe().canvas()->drawn_rect()};
    }

    // Fitted well below the top zoom, so that steps both ways change the view.
    const cv::Mat picture = test_picture(CV_8UC3, 300, 400);
    ManualRestorations restorations;
};

TEST_F(Shortcuts, TheButtonsTooltipsNameTheirShortcuts) {
    make_app();
    EXPECT_EQ(probe().btn_upload()->toolTip(), QStringLiteral("Upload (Ctrl+O)"));
    EXPECT_EQ(probe().btn_save()->toolTip(), QStringLiteral("Save (Ctrl+S)"));
    EXPECT_EQ(probe().btn_about()->toolTip(), QStringLiteral("About (F1)"));
}

// A button's shortcut does what pressing the button does, and nothing while the button is
// disabled by a running job; About is never disabled.
TEST_F(Shortcuts, ButtonShortcutsFollowTheirButtons) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<std::size_t()> answered;
        bool while_busy;
    } cases[] = {
        {"Ctrl+O asks for a file", Qt::Key_O, Qt::ControlModifier,
         [this] { return dialogs.opened.size(); }, false},
        {"Ctrl+S asks where to save", Qt::Key_S, Qt::ControlModifier,
         [this] { return dialogs.saved.size(); }, false},
        {"F1 opens the About box", Qt::Key_F1, Qt::NoModifier,
         [this] { return static_cast<std::size_t>(about_windows()); }, true},
    };
    open_restored();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activate();
        const std::size_t before = c.answered();
        press(c.key, c.modifiers);
        EXPECT_EQ(c.answered(), before + 1);
    }

    click_knob(probe().q_slider());  // a second restoration keeps the window busy
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    ASSERT_TRUE(app->is_busy());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " while busy");
        activate();
        const std::size_t before = c.answered();
        press(c.key, c.modifiers);
        EXPECT_EQ(c.answered(), before + (c.while_busy ? 1 : 0));
    }
    EXPECT_TRUE(dialogs.errors.empty());
    restorations.finish(1, uniform(picture, 60));
}

// Each zoom key changes zoom and offsets exactly as the wheel step it stands for, from the
// same starting point.
TEST_F(Shortcuts, ZoomKeysStepLikeTheWheel) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int wheel;
    } cases[] = {
        {"Ctrl++", Qt::Key_Plus, Qt::ControlModifier, 120},
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, 120},
        {"Ctrl++ on the keypad", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 120},
        {"Ctrl+-", Qt::Key_Minus, Qt::ControlModifier, -120},
        {"Ctrl+- on the keypad", Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, -120},
    };
    open_restored();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewState start = view_state();
        wheel_on_canvas(c.wheel);
        const ViewState by_wheel = view_state();
        ASSERT_NE(by_wheel, start);

        view().set_zoom(start.zoom);
        view().set_offset_x(start.offset_x);
        view().set_offset_y(start.offset_y);
        press(c.key, c.modifiers);
        EXPECT_EQ(view_state(), by_wheel);
        // Two steps in a row, so that the next case starts elsewhere.
        press(c.key, c.modifiers);
    }
}

TEST_F(Shortcuts, CtrlZeroFitsThePictureToTheViewAsItIsNow) {
    make_app();
    activate();
    press(Qt::Key_Equal, Qt::ControlModifier);
    press(Qt::Key_0, Qt::ControlModifier);  // nothing to fit yet
    EXPECT_DOUBLE_EQ(view().zoom(), 1.1);
    EXPECT_FALSE(view().base_zoom().has_value());

    app.reset();
    open_restored();
    const double first_fit = view().zoom();
    press(Qt::Key_Plus, Qt::ControlModifier);
    QTest::mousePress(probe().canvas(), Qt::LeftButton, {}, {30, 30});
    QTest::mouseMove(probe().canvas(), {70, 50});
    QTest::mouseRelease(probe().canvas(), Qt::LeftButton, {}, {70, 50});
    app->resize(1200, 700);
    QApplication::processEvents();
    activate();

    press(Qt::Key_0, Qt::ControlModifier);
    const QSize view_size = probe().canvas()->size();
    const double fit = std::min(static_cast<double>(view_size.width()) / picture.cols,
                                static_cast<double>(view_size.height()) / picture.rows);
    EXPECT_NE(fit, first_fit);
    EXPECT_DOUBLE_EQ(view().zoom(), fit);
    EXPECT_DOUBLE_EQ(view().base_zoom().value_or(0), fit);
    EXPECT_EQ(view().offset_x(), 0);
    EXPECT_EQ(view().offset_y(), 0);
    // Centred, but for the pixel that an odd difference between the view's size and the
    // picture's leaves; the view's size depends on the fonts, through the toolbar's height.
    const QPoint drawn_centre = probe().canvas()->drawn_rect().center();
    const QPoint view_centre = probe().canvas()->rect().center();
    EXPECT_LE(std::abs(drawn_centre.x() - view_centre.x()), 1);
    EXPECT_LE(std::abs(drawn_centre.y() - view_centre.y()), 1);
}

TEST_F(Shortcuts, VCyclesTheVersionsLikeTheRightButton) {
    open_restored();
    press_clahe(1.0);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(view().view_mode(), ViewMode::clahe);
    activate();
    for (const ViewMode mode : {ViewMode::original, ViewMode::procesada, ViewMode::clahe}) {
        press(Qt::Key_V);
        EXPECT_EQ(view().view_mode(), mode);
    }
}

TEST_F(Shortcuts, VIsTextWhereTextIsTyped) {
    open_restored();
    auto* entry = new QLineEdit(app->centralWidget());
    entry->show();
    entry->setFocus();
    ASSERT_TRUE(wait_for([&] { return entry->hasFocus(); }));
    press(Qt::Key_V);
    EXPECT_EQ(entry->text(), QStringLiteral("v"));
    EXPECT_EQ(view().view_mode(), ViewMode::procesada);
}

// The view is never disabled, so its keys keep working during a job.
TEST_F(Shortcuts, ViewKeysWorkWhileBusy) {
    open_restored();
    click_knob(probe().q_slider());
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    ASSERT_TRUE(app->is_busy());
    activate();
    const double zoom = view().zoom();
    press(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view().zoom(), zoom * 0.9);
    press(Qt::Key_V);
    EXPECT_EQ(view().view_mode(), ViewMode::original);
    restorations.finish(1, uniform(picture, 60));
}

TEST_F(Shortcuts, CtrlQClosesTheWindow) {
    make_app();
    activate();
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(app->isVisible());
}

// Space, Tab and Enter reach the button that has the focus; Space presses it, Tab moves on.
TEST_F(Shortcuts, FocusKeysStayWithTheFocusedButton) {
    make_app();
    activate();
    struct Recorder : QObject {
        QList<int> keys;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress) {
                keys << static_cast<QKeyEvent*>(event)->key();
            }
            return false;
        }
    } recorder;
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Tab};
    for (const Qt::Key key : keys) {
        probe().btn_upload()->setFocus();
        ASSERT_TRUE(wait_for([&] { return probe().btn_upload()->hasFocus(); }));
        probe().btn_upload()->installEventFilter(&recorder);
        press(key);
        probe().btn_upload()->removeEventFilter(&recorder);
    }
    EXPECT_EQ(recorder.keys,
              (QList<int>{Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Tab}));
    EXPECT_EQ(dialogs.opened.size(), 1u);         // Space pressed Upload
    EXPECT_TRUE(probe().btn_save()->hasFocus());  // Tab moved on
}

}  // namespace
}  // namespace nivelux
