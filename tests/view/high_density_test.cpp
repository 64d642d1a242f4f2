#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "canvas_probe.h"
#include "fit_cases.h"
#include "qt_printers.h"
#include "screen_check.h"
#include "view/image_canvas.h"
#include "view/view_geometry.h"

namespace nivelux {
namespace {

constexpr double DPR = 2.0;

// The view on a screen with two pixels per logical pixel each way. Zoom, offsets and rectangles
// must come out exactly as on an ordinary screen, while the screen shows the picture scaled to
// its own pixels: on a noise picture, a picture scaled to logical pixels and then stretched would
// miss by far more than the tolerance.
class HighDensityTest : public ::testing::Test {
protected:
    void open_view(QSize size) {
        canvas.resize(size);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        ASSERT_EQ(canvas.size(), size);
        ASSERT_DOUBLE_EQ(canvas.devicePixelRatioF(), DPR) << "needs QT_SCALE_FACTOR=2";
    }

    void install(const cv::Mat& picture) { canvas.show_images(picture, picture, cv::Mat(), true); }

    void wheel_in() {
        const QPointF at(5, 5);
        QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&canvas, &event);
    }

    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&canvas, to);
        QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, to);
    }

    // How far the screen is from the picture scaled to the screen's pixels where the view says it
    // is drawn.
    int error_on_screen(const cv::Mat& picture) {
        const QImage screen = canvas.grab().toImage();
        EXPECT_EQ(screen.size(), canvas.size() * DPR);
        return screen_error(screen, picture, device_rect(canvas.drawn_rect(), DPR));
    }

    ImageCanvas canvas;
    CanvasProbe view{canvas};
};

TEST_F(HighDensityTest, FitsInLogicalPixelsAndRendersAtTheScreensPixels) {
    for (const FitCase& c : FIT_CASES) {
        SCOPED_TRACE(testing::Message()
                     << c.picture << " in " << c.view.width() << "x" << c.view.height());
        open_view(c.view);
        const cv::Mat picture = noise(c.picture);
        install(picture);
        EXPECT_DOUBLE_EQ(view.base_zoom().value_or(0), c.base_zoom);
        EXPECT_DOUBLE_EQ(view.zoom(), c.base_zoom);
        EXPECT_EQ(view.img_width(), c.picture.width);
        EXPECT_EQ(canvas.drawn_rect(), c.placed);
        EXPECT_DOUBLE_EQ(view.tk_image_combined().devicePixelRatio(), DPR);
        EXPECT_EQ(view.tk_image_combined().size(), c.placed.size() * DPR);
        EXPECT_LE(error_on_screen(picture), 2);
    }
}

TEST_F(HighDensityTest, WheelAndDragMoveThePictureInLogicalPixels) {
    open_view({80, 60});
    const cv::Mat picture = noise({100, 50});
    install(picture);
    wheel_in();
    EXPECT_DOUBLE_EQ(view.zoom(), 0.88);
    EXPECT_EQ(view.offset_x(), -4);
    EXPECT_EQ(view.offset_y(), -2);
    EXPECT_EQ(canvas.drawn_rect(), QRect(-8, 6, 88, 44));
    EXPECT_LE(error_on_screen(picture), 2);

    drag({10, 10}, {30, 40});
    EXPECT_EQ(view.offset_x(), 16);
    EXPECT_EQ(view.offset_y(), 28);
    EXPECT_EQ(canvas.drawn_rect(), QRect(12, 36, 88, 44));
    EXPECT_LE(error_on_screen(picture), 2);
}

// Far larger than the view, only the part on screen is rendered; panning renders what comes
// into view at the screen's pixels too.
TEST_F(HighDensityTest, PanningAPictureLargerThanTheViewStaysSharp) {
    const cv::Mat picture = noise({90, 70});
    for (const double zoom : {2.3, 7.7, 10.0}) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        open_view({160, 120});
        install(picture);
        view.set_zoom(zoom);
        canvas._update_canvas();
        EXPECT_LE(error_on_screen(picture), 2);
        for (const QPoint& step : {QPoint(13, -7), QPoint(-90, 40), QPoint(150, 140)}) {
            drag({80, 60}, QPoint(80, 60) + step);
            EXPECT_LE(error_on_screen(picture), 2)
                << "offsets " << view.offset_x() << ", " << view.offset_y();
        }
    }
}

}  // namespace
}  // namespace nivelux
