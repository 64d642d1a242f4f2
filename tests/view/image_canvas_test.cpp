/*
 * Drives an ImageCanvas with synthesised wheel, mouse and resize events and checks both the
 * numbers it keeps and the pixels it paints. In each test open_view comes first, to size and
 * expose the view, then a picture is installed, and CanvasProbe reads or sets the view's fields.
 * The expected rectangles follow one rule: the size is the picture's times the zoom, cut to whole
 * pixels, and the corner is half the space left over plus the pan offset. A field set through the
 * probe shows only at the next redraw.
 */
#include "view/image_canvas.h"
#include "canvas_probe.h"

#include <gtest/gtest.h>

#include "fit_cases.h"
#include "qt_printers.h"
#include "screen_check.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>

namespace nivelux {
namespace {

// Channels are in RGB order: {255, 0, 0} is expected on screen as qRgb(255, 0, 0).
cv::Mat solid(cv::Size size, const cv::Scalar& rgb, int type = CV_8UC3) {
    return cv::Mat(size, type, rgb);
}

class ImageCanvasTest : public ::testing::Test {
protected:
    // Tests call this again with other sizes on the same canvas, so zoom, pan and picture carry
    // over from one loop pass to the next until an install resets them.
    void open_view(QSize size) {
        canvas.resize(size);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        ASSERT_EQ(canvas.size(), size);
    }

    // The source and the processed picture are the same and there is no CLAHE version, so a right
    // click changes the mode but not the pixels.
    void install(const cv::Mat& picture, bool reset_zoom = true) {
        canvas.show_images(picture, picture, cv::Mat(), reset_zoom);
    }

    // A wheel turned by `delta` eighths of a degree; a horizontal wheel (or Alt held, on some
    // platforms) reports it in x.
    void wheel(QPoint delta, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        // Well off the centre, so that a zoom anchored at the pointer would give other offsets
        // than the tests expect. sendEvent delivers at once, and the result can be checked on
        // return.
        const QPointF at(5, 5);
        QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QApplication::sendEvent(&canvas, &event);
    }
    void wheel_in() { wheel(QPoint(0, 120)); }
    void wheel_out() { wheel(QPoint(0, -120)); }

    // The path holds positions in the view, not steps, and needs at least one, since the button is
    // released at the last.
    void drag(QPoint from, std::initializer_list<QPoint> path,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mousePress(&canvas, Qt::LeftButton, modifiers, from);
        for (const QPoint& to : path) {
            QTest::mouseMove(&canvas, to);
        }
        QTest::mouseRelease(&canvas, Qt::LeftButton, modifiers, *(path.end() - 1));
    }

    void right_click() { QTest::mouseClick(&canvas, Qt::RightButton, Qt::NoModifier, {7, 7}); }

    // grab() paints the widget into a pixmap, so this reads what the view paints now, not what the
    // desktop shows.
    QImage screen() { return canvas.grab().toImage(); }
    QRgb shown_at(QPoint at) { return screen().pixel(at); }

    ImageCanvas canvas;
    // Holds a reference to canvas, so it must be declared after it.
    CanvasProbe view{canvas};
};

TEST_F(ImageCanvasTest, InstallingFitsAndCentresThePicture) {
    for (const FitCase& c : FIT_CASES) {
        SCOPED_TRACE(testing::Message()
                     << c.picture << " in " << c.view.width() << "x" << c.view.height());
        open_view(c.view);
        // A leftover pan, so that the zero expected below proves the install reset it.
        view.set_offset_x(9);
        const cv::Mat picture = noise(c.picture);
        install(picture);
        // The fit takes the smaller ratio: 100 x 50 in 80 x 60 gives min(0.8, 1.2) = 0.8, hence 80
        // x 40 with 10 rows free above. It is not held to the wheel's range, as the 4 x 2
        // picture's 50.0 shows.
        EXPECT_DOUBLE_EQ(view.zoom(), c.base_zoom);
        EXPECT_DOUBLE_EQ(view.base_zoom().value_or(0), c.base_zoom);
        EXPECT_EQ(view.offset_x(), 0);
        EXPECT_EQ(view.img_width(), c.picture.width);
        EXPECT_EQ(view.img_height(), c.picture.height);
        EXPECT_EQ(view.view_mode(), ViewMode::procesada);
        EXPECT_EQ(canvas.drawn_rect(), c.placed);
        EXPECT_LE(screen_error(screen(), picture, c.placed), 2);
    }
}

// The fitted picture covers (0, 10) to (80, 50). One step makes the zoom 0.8 * 1.1 = 0.88 and the
// size 88 x 44, whose centred corner is (-4, 8); offsets of -4 and -2 bring it to (-8, 6), so it
// still ends at (80, 50).
TEST_F(ImageCanvasTest, WheelStepInKeepsTheBottomRightCorner) {
    open_view({80, 60});
    const cv::Mat picture = noise({100, 50});
    install(picture);
    wheel_in();
    EXPECT_DOUBLE_EQ(view.zoom(), 0.88);
    EXPECT_EQ(view.offset_x(), -4);
    EXPECT_EQ(view.offset_y(), -2);
    EXPECT_EQ(canvas.drawn_rect(), QRect(-8, 6, 88, 44));
    // QRect's right() and bottom() name the last pixel inside, one less than the edge.
    EXPECT_EQ(canvas.drawn_rect().right() + 1, 80);
    EXPECT_EQ(canvas.drawn_rect().bottom() + 1, 50);
    EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2);
}

TEST_F(ImageCanvasTest, WheelStepsAreClampedToTheWheelRange) {
    struct Case {
        cv::Size picture;  // fitted into a 200 x 100 view
        QPoint delta;
        double zoom;
    };
    // A step multiplies the zoom by 1.1 or 0.9 and then clamps it to 0.1 to 10. From a base of
    // 0.05 both directions fall short of 0.1 (0.055 and 0.045), and from 50 both stay above 10 (55
    // and 45).
    const Case cases[] = {
        {{4000, 2000}, {0, -120}, 0.1},  // base 0.05: out enlarges to 0.1
        {{4000, 2000}, {0, 120}, 0.1},   // in also lands on 0.1
        {{4, 2}, {0, 120}, 10.0},        // base 50: in shrinks to 10
        {{4, 2}, {0, -120}, 10.0},       // out also lands on 10
        {{100, 100}, {0, 0}, 0.9},       // base 1: a zero delta zooms out
        {{100, 100}, {120, 0}, 1.1},     // a horizontal wheel zooms as well
        {{100, 100}, {-120, 0}, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.picture << " delta " << c.delta.x() << "," << c.delta.y());
        open_view({200, 100});
        install(noise(c.picture));
        wheel(c.delta);
        EXPECT_DOUBLE_EQ(view.zoom(), c.zoom);
        EXPECT_EQ(canvas.drawn_rect().width(), static_cast<int>(c.picture.width * c.zoom));
    }
}

// A zero delta without a scroll phase zooms out, as the table above has it; the same delta marking
// the start or end of a gesture must not, or each touchpad scroll would shrink the picture.
TEST_F(ImageCanvasTest, TouchpadGestureMarksDoNotZoom) {
    open_view({200, 100});
    install(noise({100, 100}));
    wheel(QPoint(0, 0), Qt::ScrollBegin);
    wheel(QPoint(0, 0), Qt::ScrollEnd);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
}

// The steps are factors and not inverses of each other: 1.0 * 1.1 * 0.9 = 0.99.
TEST_F(ImageCanvasTest, StepInThenOutLeavesNinetyNinePercent) {
    open_view({200, 200});
    install(noise({200, 100}));
    ASSERT_DOUBLE_EQ(view.zoom(), 1.0);
    wheel_in();
    wheel_out();
    EXPECT_DOUBLE_EQ(view.zoom(), 0.99);
}

TEST_F(ImageCanvasTest, WheelInAtTheTopZoomStillRedraws) {
    open_view({200, 100});
    install(noise({4, 2}));
    wheel_in();
    ASSERT_DOUBLE_EQ(view.zoom(), 10.0);
    const QRect before = canvas.drawn_rect();
    view.set_offset_x(view.offset_x() + 7);  // set without a redraw, as the main window may
    const int offset_y = view.offset_y();
    // The zoom is already at its limit, so this step must leave the offsets alone and yet redraw,
    // which is what brings the 7 pixels to the screen.
    wheel_in();
    EXPECT_DOUBLE_EQ(view.zoom(), 10.0);
    EXPECT_EQ(view.offset_y(), offset_y);
    EXPECT_EQ(canvas.drawn_rect(), before.translated(7, 0));
}

TEST_F(ImageCanvasTest, LeftDragMovesThePictureByThePointerTravel) {
    open_view({80, 60});
    const cv::Mat picture = noise({100, 50});
    install(picture);
    const QRect before = canvas.drawn_rect();
    // The moves add up: (15, -5) and then (5, 35) make (20, 30), the travel from press to release
    // whatever the path between.
    drag({10, 10}, {{25, 5}, {30, 40}});
    EXPECT_EQ(view.offset_x(), 20);
    EXPECT_EQ(view.offset_y(), 30);
    EXPECT_EQ(view.last_mouse_x(), 30);
    EXPECT_EQ(view.last_mouse_y(), 40);
    EXPECT_EQ(canvas.drawn_rect(), before.translated(20, 30));
    EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2);

    // Held modifiers do not stop a pan, and it adds to the earlier one: (20, 30) plus (-10, -5) is
    // (10, 25).
    drag({50, 50}, {{40, 45}}, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(canvas.drawn_rect(), before.translated(10, 25));
}

TEST_F(ImageCanvasTest, PointerMovesWithoutTheLeftButtonDoNotPan) {
    open_view({80, 60});
    install(noise({100, 50}));
    QTest::mousePress(&canvas, Qt::RightButton, Qt::NoModifier, {20, 20});
    QTest::mouseMove(&canvas, {40, 30});
    QTest::mouseRelease(&canvas, Qt::RightButton, Qt::NoModifier, {40, 30});
    QTest::mouseMove(&canvas, {50, 50});
    EXPECT_EQ(view.offset_x(), 0);
    EXPECT_EQ(view.offset_y(), 0);
    // Still at its initial value: neither a right press nor a move without the left button records
    // the pointer.
    EXPECT_EQ(view.last_mouse_x(), 0);
}

TEST_F(ImageCanvasTest, RightButtonCyclesThroughTheVersionsPresent) {
    const cv::Mat red = solid({40, 30}, {255, 0, 0});
    const cv::Mat green = solid({40, 30}, {0, 255, 0});
    const cv::Mat blue = solid({40, 30}, {0, 0, 255});
    struct Case {
        cv::Mat clahe;
        std::vector<std::pair<ViewMode, QRgb>> sequence;
    };
    // The cycle from the processed picture is CLAHE, source, processed; without a CLAHE version
    // that stop is skipped. Each sequence runs one click past a full round to show that it
    // repeats.
    const Case cases[] = {
        {blue,
         {{ViewMode::clahe, qRgb(0, 0, 255)},
          {ViewMode::original, qRgb(255, 0, 0)},
          {ViewMode::procesada, qRgb(0, 255, 0)},
          {ViewMode::clahe, qRgb(0, 0, 255)}}},
        {cv::Mat(),
         {{ViewMode::original, qRgb(255, 0, 0)},
          {ViewMode::procesada, qRgb(0, 255, 0)},
          {ViewMode::original, qRgb(255, 0, 0)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clahe.empty() ? "without CLAHE" : "with CLAHE");
        open_view({80, 60});
        canvas.show_images(red, green, c.clahe, true);
        EXPECT_EQ(shown_at({40, 30}), qRgb(0, 255, 0));
        for (const auto& [mode, colour] : c.sequence) {
            right_click();
            EXPECT_EQ(view.view_mode(), mode);
            EXPECT_EQ(shown_at({40, 30}), colour);
        }
    }
}

TEST_F(ImageCanvasTest, BeforeAnyImageTheViewIsBlackButKeepsZoomAndPan) {
    open_view({80, 60});
    // With no picture there is nothing to cycle through, so the mode stays as it was.
    right_click();
    EXPECT_EQ(view.view_mode(), ViewMode::procesada);
    wheel_in();
    drag({10, 10}, {{15, 12}});
    // The zoom starts at 1.0, so one step gives 1.1. The pan is the drag's 5 alone: without a
    // picture the wheel adds no offset of its own.
    EXPECT_DOUBLE_EQ(view.zoom(), 1.1);
    EXPECT_EQ(view.offset_x(), 5);
    EXPECT_TRUE(canvas.drawn_rect().isEmpty());
    EXPECT_EQ(shown_at({40, 30}), qRgb(0, 0, 0));

    install(solid({100, 50}, {0, 255, 0}));  // the first image resets both
    EXPECT_DOUBLE_EQ(view.zoom(), 0.8);
    EXPECT_EQ(view.offset_x(), 0);
}

TEST_F(ImageCanvasTest, ReinstallingKeepsTheViewUnlessAskedToReset) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "keep");
        open_view({80, 60});
        install(noise({100, 50}));
        wheel_in();
        drag({10, 10}, {{13, 14}});
        const double zoom = view.zoom();
        view.set_view_mode(ViewMode::original);
        // One row taller than the first, so the height tells that the new picture is in, while the
        // width still fits at 80 / 100 = 0.8.
        const cv::Mat other = noise({100, 51});
        canvas.show_images(other, other, noise({10, 10}), reset);
        EXPECT_EQ(view.view_mode(), ViewMode::procesada);
        EXPECT_DOUBLE_EQ(view.zoom(), reset ? 0.8 : zoom);
        // The wheel step left offsets of -4 and -2 and the drag added 3 and 4, which makes -1 and
        // 2. The mode returns to the processed picture in both cases.
        EXPECT_EQ(view.offset_x(), reset ? 0 : -1);
        EXPECT_EQ(view.offset_y(), reset ? 0 : 2);
        EXPECT_EQ(view.img_height(), 51);
        EXPECT_LE(screen_error(screen(), other, canvas.drawn_rect()), 2);
    }
}

TEST_F(ImageCanvasTest, ZeroSizedPictureLeavesThePreviousOneOnScreen) {
    struct Case {
        const char* name;
        cv::Size picture;
        double zoom_before;  // 0: fitted to the view when installed
    };
    // Both come to zero pixels one way: 2 rows at 80 / 300 = 0.267 are 0.53, and 9 columns at 0.1
    // are 0.9, each cut to 0.
    const Case cases[] = {
        {"300 x 2 fitted into 80 x 60", {300, 2}, 0.0},
        {"9 wide at zoom 0.1", {9, 20}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_view({80, 60});
        install(solid({100, 50}, {0, 255, 0}));
        const QRect previous = canvas.drawn_rect();
        const bool fitted = c.zoom_before == 0.0;
        if (!fitted) {
            view.set_zoom(c.zoom_before);
        }
        const cv::Mat red = solid(c.picture, {255, 0, 0});
        install(red, fitted);
        // The new picture is installed although it cannot be drawn; only the screen keeps the old
        // one.
        EXPECT_EQ(view.proc_image().data, red.data);
        EXPECT_EQ(canvas.drawn_rect(), previous);
        EXPECT_EQ(shown_at({40, 30}), qRgb(0, 255, 0));

        // The first redraw with at least one pixel each way shows the new picture.
        while (canvas.drawn_rect() == previous && view.zoom() < 10.0) {
            // The first case needs seven steps, to 0.52, for one row, and the second two, to
            // 0.121, for one column. The bound on the zoom ends the loop if the picture never
            // appears.
            wheel_in();
        }
        EXPECT_NE(canvas.drawn_rect(), previous);
        EXPECT_EQ(screen_error(screen(), red, canvas.drawn_rect()), 0);
    }
}

TEST_F(ImageCanvasTest, ResizingLeavesThePictureUntilTheNextRedraw) {
    open_view({80, 60});
    const cv::Mat picture = noise({100, 50});
    install(picture);
    ASSERT_EQ(canvas.drawn_rect(), QRect(0, 10, 80, 40));
    canvas.resize(280, 60);
    QApplication::processEvents();
    EXPECT_EQ(canvas.drawn_rect(), QRect(0, 10, 80, 40));
    EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2);

    right_click();  // to the source, which is the same picture here
    // The zoom is still 0.8; only the centring follows the new width: (280 - 80) / 2 = 100.
    EXPECT_EQ(canvas.drawn_rect(), QRect(100, 10, 80, 40));
}

TEST_F(ImageCanvasTest, ResizingShowsMoreOfAPictureLargerThanTheView) {
    open_view({200, 150});
    const cv::Mat picture = noise({400, 200});
    install(picture);
    view.set_zoom(3.0);
    canvas._update_canvas();
    // 400 x 200 at zoom 3 is 1200 x 600, centred at ((200 - 1200) / 2, (150 - 600) / 2).
    const QRect placed(-500, -225, 1200, 600);
    ASSERT_EQ(canvas.drawn_rect(), placed);
    canvas.resize(600, 400);
    QApplication::processEvents();
    // Centring anew in 600 x 400 would move it to (-300, -100). It stays put, yet the part the
    // larger view uncovers must be painted.
    EXPECT_EQ(canvas.drawn_rect(), placed);
    EXPECT_LE(screen_error(screen(), picture, placed), 2);
}

// Whatever the zoom and however the picture got where it is, the screen shows the whole image
// scaled by cv::resize at the picture's place.
TEST_F(ImageCanvasTest, ShowsTheSamePixelsAsScalingTheWholeImage) {
    const cv::Mat picture = noise({90, 70});
    // 0.0 stands for the fitted zoom, here 120 / 70 = 1.71.
    for (const double zoom : {0.0, 0.37, 1.0, 2.3, 7.7, 10.0}) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        open_view({160, 120});
        install(picture);
        if (zoom > 0) {
            view.set_zoom(zoom);
            canvas._update_canvas();
        }
        EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2);
        // The drags accumulate to (73, 173), which carries the picture below the view at the
        // smaller zooms. The last two end outside the view, where the drag must still count.
        for (const QPoint& step : {QPoint(13, -7), QPoint(-90, 40), QPoint(150, 140)}) {
            drag({80, 60}, {{80 + step.x(), 60 + step.y()}});
            EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2)
                << "offsets " << view.offset_x() << ", " << view.offset_y();
        }
        // Offsets that grow with the zoom bring a part near the picture's right edge into view: at
        // zoom 10 the 900 columns start at -370 - 350 = -720 and end at 180, just past the view's
        // 160.
        view.set_offset_x(-35 * zoom);
        view.set_offset_y(20 * zoom);
        canvas._update_canvas();
        EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2);
    }
}

TEST_F(ImageCanvasTest, DeeperImagesShowTheirHighByteOrTheirRangeUpToTheLargest) {
    struct Case {
        int type;
        double left;
        double right;
        int left_level;
        int right_level;
    };
    // 16-bit samples are divided by 257 and rounded. Floating samples are scaled by 255 over the
    // largest sample, but never over less than 1: 0.25 gives 63.75, so 64, even where it is the
    // largest, and 1.0 beside 4.0 gives 64 too.
    const Case cases[] = {
        {CV_16UC3, 4660, 65535, 18, 255},  // 4660 / 257 = 18.1
        {CV_16UC3, 128, 385, 0, 1},        // 0.498 and 1.498
        {CV_32FC3, 0.25, -1.0, 64, 0},     // 1.0 maps to 255; negatives to 0
        {CV_32FC3, 1.0, 4.0, 64, 255},     // the largest sample maps to 255
        {CV_64FC3, 0.5, 2.0, 64, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.left << " " << c.right);
        open_view({80, 60});
        cv::Mat picture = solid({40, 30}, cv::Scalar::all(c.left), c.type);
        picture.colRange(20, 40).setTo(cv::Scalar::all(c.right));
        install(picture);
        // The picture is shown at twice its size, so x = 20 and x = 60 are the middles of the two
        // halves, away from the blended seam at 40.
        EXPECT_EQ(shown_at({20, 30}), qRgb(c.left_level, c.left_level, c.left_level));
        EXPECT_EQ(shown_at({60, 30}), qRgb(c.right_level, c.right_level, c.right_level));
    }
}

TEST_F(ImageCanvasTest, RedrawShowsImagesTheMainWindowSetDirectly) {
    open_view({80, 60});
    canvas.show_images(solid({40, 30}, {255, 0, 0}), solid({40, 30}, {0, 255, 0}));
    // Replaces the field without show_images, so the view must read it afresh at the redraw and
    // not rely on something kept from the install.
    view.set_proc_image(solid({40, 30}, {0, 0, 255}));
    canvas._update_canvas();
    EXPECT_EQ(shown_at({40, 30}), qRgb(0, 0, 255));

    view.set_clahe_image(solid({40, 30}, {9, 99, 199}));
    view.set_view_mode(ViewMode::clahe);
    canvas._update_canvas();
    EXPECT_EQ(shown_at({40, 30}), qRgb(9, 99, 199));
    // Equal data pointers mean the current image shares the CLAHE picture's pixels and is not a
    // copy.
    EXPECT_EQ(canvas._get_current_image().data, view.clahe_image().data);
}

TEST_F(ImageCanvasTest, FittingAgainUsesTheViewsPresentSizeAndCentres) {
    open_view({80, 60});
    const cv::Mat picture = noise({100, 50});
    install(picture);
    wheel_in();
    drag({10, 10}, {{13, 14}});
    canvas.resize(200, 150);
    QApplication::processEvents();

    canvas.fit_to_view();
    // min(200 / 100, 150 / 50) = 2.0 for the resized view, where the first fit gave 0.8; the 100
    // rows leave 25 free above.
    EXPECT_DOUBLE_EQ(view.base_zoom().value_or(0), 2.0);
    EXPECT_DOUBLE_EQ(view.zoom(), 2.0);
    EXPECT_EQ(view.offset_x(), 0);
    EXPECT_EQ(view.offset_y(), 0);
    EXPECT_EQ(canvas.drawn_rect(), QRect(0, 25, 200, 100));
    EXPECT_LE(screen_error(screen(), picture, canvas.drawn_rect()), 2);
}

// Without a picture there is no size to fit, so no base zoom is set and the user's zoom and pan
// survive.
TEST_F(ImageCanvasTest, FittingBeforeAnyImageChangesNothing) {
    open_view({80, 60});
    wheel_in();
    drag({10, 10}, {{15, 12}});
    canvas.fit_to_view();
    EXPECT_FALSE(view.base_zoom().has_value());
    EXPECT_DOUBLE_EQ(view.zoom(), 1.1);
    EXPECT_EQ(view.offset_x(), 5);
}

}  // namespace
}  // namespace nivelux
