/*
 * Builds the labelled slider with its two arrow buttons in a real window and works it by mouse,
 * wheel, keys and code. The slider holds an integer position that stands for a value on a grid,
 * and the tests follow three things that can part: that value, the label's text and the number of
 * command runs. Setting from code moves only the value, a drag leaves the label until the release,
 * and a step changes value and label and runs the command. The inactive state blocks the mouse but
 * not steps or code.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <memory>

#include "app/widgets/slider_points.h"
#include "app/widgets/slider_with_side_arrows.h"
#include "app/widgets/stepped_slider.h"

namespace nivelux {
namespace {

// One slider control in a window of its own, with a command that counts its calls.
class SliderControl : public ::testing::Test {
protected:
    // Calling this again replaces the window, which destroys the previous controls, and points the
    // fields at the new ones. The command count is not reset, so a test that builds repeatedly and
    // counts must clear it itself.
    void build(const QString& label, double from, double to, double resolution, double initial) {
        window = std::make_unique<QWidget>();
        auto [frame, built] = create_slider_with_side_arrows(
            window.get(), label, from, to, resolution, initial, [this] { ++commands; });
        slider = built;
        // Frame and window get the frame's natural size, so the points computed from the slider's
        // width lie inside the window.
        frame->adjustSize();
        window->resize(frame->sizeHint());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The buttons are found by creation order, down before up; the text checks below catch a
        // change in that order.
        down = frame->findChildren<QPushButton*>().at(0);
        up = frame->findChildren<QPushButton*>().at(1);
        ASSERT_EQ(down->text(), QStringLiteral("↓"));
        ASSERT_EQ(up->text(), QStringLiteral("↑"));
    }

    QString label_text() const { return slider->var->text(); }

    // Owns all the controls; the pointers below only borrow them and dangle once the window goes.
    std::unique_ptr<QWidget> window;
    SteppedSlider* slider = nullptr;
    QPushButton* down = nullptr;
    QPushButton* up = nullptr;
    int commands = 0;
};

// positions counts both ends of the range: (to - from) / resolution + 1, so p has 0.20 / 0.02 + 1
// = 11 and K has 0.09 / 0.03 + 1 = 4.
struct GridCase {
    const char* label;
    double from, to, resolution, initial;
    int positions;
    const char* initial_text;
};

TEST_F(SliderControl, ValuesLieOnTheGridCountedFromTheStart) {
    const GridCase cases[] = {
        {"p", 0.24, 0.44, 0.02, 0.34, 11, "p=0.34"},
        {"q", 0.02, 0.94, 0.02, 0.6, 47, "q=0.60"},
        {"K", 0.01, 0.1, 0.03, 0.04, 4, "K=0.04"},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.label);
        build(QString::fromLatin1(c.label), c.from, c.to, c.resolution, c.initial);
        EXPECT_EQ(label_text(), QString::fromLatin1(c.initial_text));
        EXPECT_NEAR(slider->get(), c.initial, 1e-12);
        ASSERT_EQ(slider->maximum() - slider->minimum() + 1, c.positions);
        for (int n = slider->minimum(); n <= slider->maximum(); ++n) {
            slider->setValue(n);
            // Position n stands for from + n * resolution, which binary fractions seldom hit
            // exactly, hence the small tolerance.
            EXPECT_NEAR(slider->get(), c.from + n * c.resolution, 1e-12);
        }
        // The loop has left the slider at its last position, which must give the end of the range.
        EXPECT_DOUBLE_EQ(slider->get(), c.to);
    }
}

TEST_F(SliderControl, SettingFromCodeSnapsToTheGridWithinTheRangeAndRunsNoCommand) {
    build("K", 0.01, 0.1, 0.03, 0.04);
    // 0.05 lies (0.05 - 0.01) / 0.03 = 1.33 steps from the start and goes to position 1, which is
    // 0.04; 0.06 lies 1.67 steps away and goes to position 2, which is 0.07. Values outside the
    // range stop at its ends.
    const struct {
        double wanted, got;
    } cases[] = {{0.05, 0.04}, {0.06, 0.07}, {5.0, 0.1}, {-1.0, 0.01}};
    for (const auto& c : cases) {
        slider->set(c.wanted);
        EXPECT_DOUBLE_EQ(slider->get(), c.got) << c.wanted;
    }
    EXPECT_EQ(commands, 0);
    // The slider now stands at 0.01, yet the label keeps its first text: set() leaves rewriting it
    // to the caller.
    EXPECT_EQ(label_text(), QStringLiteral("K=0.04"));
}

// Halfway between two grid positions the even one wins, whichever side it lies on; the grids
// and the halfway values are exact in binary, so no rounding of the input decides the case.
TEST_F(SliderControl, SettingHalfwayBetweenTwoPositionsTakesTheEvenOne) {
    // With a start of 0.5 and steps of 0.5, 1.25 is 1.5 steps along and goes up to 2, while 1.75
    // is 2.5 steps along and goes down to 2. Rounding halves away from zero would put the latter
    // at 3.
    const struct {
        double from, to, resolution, wanted;
        int position;
    } cases[] = {
        {0.0, 1.0, 0.25, 0.125, 0}, {0.0, 1.0, 0.25, 0.375, 2}, {0.0, 1.0, 0.25, 0.625, 2},
        {0.0, 1.0, 0.25, 0.875, 4}, {0.5, 2.5, 0.5, 0.75, 0},   {0.5, 2.5, 0.5, 1.25, 2},
        {0.5, 2.5, 0.5, 1.75, 2},   {0.5, 2.5, 0.5, 2.25, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << ", set(" << c.wanted << ")");
        build("x", c.from, c.to, c.resolution, c.from);
        // Coming from the far end, so that staying put cannot pass for the right answer.
        slider->setValue(c.position == 0 ? slider->maximum() : 0);
        slider->set(c.wanted);
        EXPECT_EQ(slider->value(), c.position);
    }
}

TEST_F(SliderControl, ArrowsWalkTheGridAndStayAtTheEndsStillRunningTheCommand) {
    build("K", 0.01, 0.1, 0.03, 0.04);
    const struct {
        bool up;
        const char* text;
    } walk[] = {
        {false, "K=0.01"}, {false, "K=0.01"}, {true, "K=0.04"},
        {true, "K=0.07"},  {true, "K=0.10"},  {true, "K=0.10"},
    };
    int expected_commands = 0;
    for (const auto& s : walk) {
        QTest::mouseClick(s.up ? up : down, Qt::LeftButton);
        EXPECT_EQ(label_text(), QString::fromLatin1(s.text));
        // Drops the two characters of "K=" and compares without tolerance, so the value at each
        // position must be the very double that the label's two decimals parse to.
        EXPECT_EQ(slider->get(), label_text().mid(2).toDouble());
        // A press at either end moves nothing but still counts, so the owner can't take a command
        // run as proof of a changed value.
        EXPECT_EQ(commands, ++expected_commands);
    }
}

TEST_F(SliderControl, StepRoundsHalfwayToTheEvenPosition) {
    build("x", 0.0, 4.0, 1.0, 0.0);
    const struct {
        double start, delta, got;
    } cases[] = {{0, 0.5, 0}, {1, 0.5, 2}, {2, 0.5, 2}, {3, -0.5, 2}, {4, 0.4, 4}, {0, -3, 0}};
    for (const auto& c : cases) {
        slider->set(c.start);
        step(c.delta, slider, QStringLiteral("x"), [] {});
        EXPECT_DOUBLE_EQ(slider->get(), c.got) << c.start << " + " << c.delta;
        // Unlike set(), step() rewrites the label too, and from the value reached, not from the
        // one asked for.
        EXPECT_EQ(label_text(), slider_text(QStringLiteral("x"), c.got));
    }
}

TEST_F(SliderControl, ADragRewritesTheLabelAndRunsTheCommandOnlyOnRelease) {
    build("q", 0.02, 0.94, 0.02, 0.6);
    const QPoint start = knob_centre(slider);
    // The press must land on the knob to start a drag; on the trough it would count as a step.
    QTest::mousePress(slider, Qt::LeftButton, {}, start);
    QTest::mouseMove(slider, {slider->width() - 1, start.y()});
    EXPECT_DOUBLE_EQ(slider->get(), 0.94);
    // The value has already followed the pointer to the end, but the label waits for the release,
    // as the command does.
    EXPECT_EQ(label_text(), QStringLiteral("q=0.60"));
    EXPECT_EQ(commands, 0);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, {slider->width() - 1, start.y()});
    EXPECT_EQ(label_text(), QStringLiteral("q=0.94"));
    EXPECT_EQ(commands, 1);
}

TEST_F(SliderControl, ATroughClickStepsTowardThePointerAndReportsTheRelease) {
    build("p", 0.24, 0.44, 0.02, 0.34);
    QTest::mouseClick(slider, Qt::LeftButton, {}, trough_right_end(slider));
    // One grid step, from 0.34 to 0.36, although the click was at the far end of the trough.
    EXPECT_DOUBLE_EQ(slider->get(), 0.36);
    EXPECT_EQ(label_text(), QStringLiteral("p=0.36"));
    EXPECT_EQ(commands, 1);
}

TEST_F(SliderControl, APlainClickOnTheKnobReportsTheReleaseWithTheSameValue) {
    build("K", 0.01, 0.1, 0.03, 0.04);
    QTest::mouseClick(slider, Qt::LeftButton, {}, knob_centre(slider));
    EXPECT_DOUBLE_EQ(slider->get(), 0.04);
    EXPECT_EQ(label_text(), QStringLiteral("K=0.04"));
    // A release counts even when the value is unchanged, so the command must cope with being run
    // for nothing.
    EXPECT_EQ(commands, 1);
}

TEST_F(SliderControl, OtherButtonsReportNoRelease) {
    build("K", 0.01, 0.1, 0.03, 0.04);
    QTest::mouseClick(slider, Qt::RightButton, {}, knob_centre(slider));
    EXPECT_EQ(commands, 0);
}

TEST_F(SliderControl, TheWheelLeavesTheValueAndTheLabelAlone) {
    build("p", 0.24, 0.44, 0.02, 0.34);
    const QPointF at = knob_centre(slider);
    // An angle of 120 is one notch of an ordinary wheel, enough to move a plain QSlider.
    QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_DOUBLE_EQ(slider->get(), 0.34);
    EXPECT_EQ(commands, 0);
}

TEST_F(SliderControl, WhileInactiveTheMouseCannotMoveItButReleasesAreStillReported) {
    build("q", 0.02, 0.94, 0.02, 0.6);
    slider->set_active(false);
    EXPECT_TRUE(slider->isEnabled());  // the mouse must still reach it

    const QPoint start = knob_centre(slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, start);
    QTest::mouseMove(slider, {slider->width() - 1, start.y()});
    QTest::mouseRelease(slider, Qt::LeftButton, {}, {slider->width() - 1, start.y()});
    EXPECT_DOUBLE_EQ(slider->get(), 0.6);
    // The drag was refused but its release still ran the command, and so does the trough click
    // below. An owner that turns the slider inactive must therefore expect calls meanwhile.
    EXPECT_EQ(commands, 1);

    QTest::mouseClick(slider, Qt::LeftButton, {}, trough_right_end(slider));
    EXPECT_DOUBLE_EQ(slider->get(), 0.6);
    EXPECT_EQ(label_text(), QStringLiteral("q=0.60"));
    EXPECT_EQ(commands, 2);

    // Its owner still moves it, as the arrows do.
    slider->set(0.2);
    EXPECT_DOUBLE_EQ(slider->get(), 0.2);
}

// A step asked for during a job is taken at once, so that the label, the knob and the job's
// values never part: two presses are two steps.
TEST_F(SliderControl, ArrowsAndArrowKeysWhileInactiveStepTheSliderAndTheLabelTogether) {
    build("q", 0.02, 0.94, 0.02, 0.6);
    slider->set_active(false);
    QTest::mouseClick(up, Qt::LeftButton);
    QTest::mouseClick(up, Qt::LeftButton);
    // Two presses of 0.02 from 0.60, neither dropped nor merged; the Left key then takes one back.
    // Each of the three runs the command.
    EXPECT_EQ(label_text(), QStringLiteral("q=0.64"));
    EXPECT_DOUBLE_EQ(slider->get(), 0.64);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(label_text(), QStringLiteral("q=0.62"));
    EXPECT_DOUBLE_EQ(slider->get(), 0.62);
    EXPECT_EQ(commands, 3);

    slider->set_active(true);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(label_text(), QStringLiteral("q=0.64"));
    EXPECT_DOUBLE_EQ(slider->get(), 0.64);
}

// The keys QSlider would handle: the arrow keys take the arrow buttons' path, the others are
// passed on to the window; none moves the knob behind the label's back.
TEST_F(SliderControl, ArrowKeysStepAsTheArrowButtonsAndTheOtherKeysAreLeftToTheWindow) {
    const struct {
        double start;
        Qt::Key key;
        double got;
        const char* text;
        bool command;
    } cases[] = {
        {0.34, Qt::Key_Left, 0.32, "p=0.32", true},
        {0.34, Qt::Key_Down, 0.32, "p=0.32", true},
        {0.34, Qt::Key_Right, 0.36, "p=0.36", true},
        {0.34, Qt::Key_Up, 0.36, "p=0.36", true},
        {0.24, Qt::Key_Left, 0.24, "p=0.24", true},
        {0.44, Qt::Key_Up, 0.44, "p=0.44", true},
        {0.34, Qt::Key_PageUp, 0.34, "p=0.34", false},
        {0.34, Qt::Key_PageDown, 0.34, "p=0.34", false},
        {0.34, Qt::Key_Home, 0.34, "p=0.34", false},
        {0.34, Qt::Key_End, 0.34, "p=0.34", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << QKeySequence(c.key).toString().toStdString()
                                          << " from " << QString::number(c.start).toStdString());
        build("p", 0.24, 0.44, 0.02, c.start);
        // Each round builds anew but keeps the old count, so it is cleared to judge this key
        // alone.
        commands = 0;
        // The event is made by hand because its accepted flag has to be read after delivery, which
        // keyClick gives no access to.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        EXPECT_DOUBLE_EQ(slider->get(), c.got);
        EXPECT_EQ(label_text(), QString::fromLatin1(c.text));
        EXPECT_EQ(commands, c.command ? 1 : 0);
        // Ignored by the slider, the key reaches the window, which may give it a meaning.
        EXPECT_EQ(press.isAccepted(), c.command);
    }
}

TEST_F(SliderControl, WhileInactiveOnlyTheArrowKeysDoAnything) {
    build("p", 0.24, 0.44, 0.02, 0.34);
    slider->set_active(false);
    // The slider has to ignore these keys in both states; the arrow keys, which do work while
    // inactive, have their own test above.
    for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End}) {
        QTest::keyClick(slider, key);
    }
    EXPECT_DOUBLE_EQ(slider->get(), 0.34);
    EXPECT_EQ(label_text(), QStringLiteral("p=0.34"));
    EXPECT_EQ(commands, 0);
}

// The stepped slider paints itself to show its own inactive state; it must look exactly like a
// plain slider in the same state, enabled or disabled.
TEST_F(SliderControl, LooksLikeAPlainSliderActiveAndInactive) {
    build("p", 0.24, 0.44, 0.02, 0.34);
    // A child of the same window, so it shares the stepped slider's palette and window state. The
    // two may overlap, since grab() renders each widget by itself.
    QSlider plain(Qt::Horizontal, window.get());
    plain.setRange(slider->minimum(), slider->maximum());
    plain.setValue(slider->value());
    plain.resize(slider->size());
    plain.show();

    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        slider->set_active(active);
        // The plain slider is really disabled, whereas the stepped one stays enabled and only
        // draws itself that way.
        plain.setEnabled(active);
        const QImage drawn = slider->grab().toImage();
        EXPECT_EQ(drawn, plain.grab().toImage());
        QImage blank(drawn.size(), drawn.format());
        // An image of one flat colour, taken from the first pixel. Two empty pictures would also
        // be equal, so the drawn one must differ from this.
        blank.fill(drawn.pixel(0, 0));
        EXPECT_NE(drawn, blank);
    }
}

}  // namespace
}  // namespace nivelux
