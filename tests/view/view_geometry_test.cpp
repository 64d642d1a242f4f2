#include "view/view_geometry.h"

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace nivelux {
namespace {

TEST(FitZoom, FitsTheWholePictureOrFallsBackToOne) {
    struct Case {
        QSize view;
        QSize picture;
        double expected;
    };
    const Case cases[] = {
        {{200, 150}, {400, 200}, 0.5},     // width decides
        {{80, 60}, {100, 50}, 0.8},        // width decides
        {{200, 100}, {100, 100}, 1.0},     // height decides
        {{200, 100}, {4000, 2000}, 0.05},  // below the wheel's 0.1, not clamped
        {{200, 100}, {4, 2}, 50.0},        // above the wheel's 10.0, not clamped
        {{1, 100}, {100, 50}, 1.0},        // view not laid out yet
        {{100, 1}, {100, 50}, 1.0},       {{200, 150}, {0, 0}, 1.0},  // no picture
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(fit_zoom(c.view, c.picture), c.expected)
            << c.picture.width() << "x" << c.picture.height() << " in " << c.view.width() << "x"
            << c.view.height();
    }
}

TEST(SteppedZoom, StepsByTenPercentWithinTheWheelRange) {
    struct Case {
        double zoom;
        bool zoom_in;
        double expected;
    };
    const Case cases[] = {
        {1.0, true, 1.1},      {1.0, false, 0.9},  {1.1, false, 0.99},   // in then out: 0.99
        {0.8, true, 0.88},     {0.05, false, 0.1}, {0.05, true, 0.1},    // out enlarges here
        {0.095, true, 0.1045}, {50.0, true, 10.0}, {50.0, false, 10.0},  // out shrinks here
        {10.5, false, 9.45},   {10.0, true, 10.0}, {0.1, false, 0.1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(stepped_zoom(c.zoom, c.zoom_in), c.expected)
            << c.zoom << (c.zoom_in ? " in" : " out");
    }
}

TEST(ZoomOffsetShift, MovesTheCentreByHalfTheGrowthTruncatedTowardZero) {
    struct Case {
        int extent;
        double before;
        double after;
        int expected;
    };
    const Case cases[] = {
        {100, 0.8, 0.8 * 1.1, -4},   // 40 - 44
        {50, 0.8, 0.8 * 1.1, -2},    // 20 - 22
        {101, 1.0, 1.1, -5},         // -5.05: toward zero, not down to -6
        {101, 1.0, 0.9, 5},          // 5.05
        {100, 0.88, 0.88 * 0.9, 4},  // 4.4
        // Fractions above one half, where rounding to nearest would move one pixel further:
        {117, 1.0, 1.1, -5},          // 58.5 - 64.35 = -5.85, not -6
        {117, 1.0, 0.9, 5},           // 58.5 - 52.65 = 5.85, not 6
        {1237, 0.5, 0.5 * 1.1, -30},  // 309.25 - 340.175 = -30.925, not -31
        {387, 2.0, 2.0 * 0.9, 38},    // 387 - 348.3 = 38.7, not 39
        {0, 1.0, 1.1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_offset_shift(c.extent, 0.5, c.before, c.after), c.expected)
            << c.extent << " from " << c.before << " to " << c.after;
    }
}

TEST(ScaledSize, TruncatesEachSide) {
    struct Case {
        QSize picture;
        double zoom;
        QSize expected;
    };
    const Case cases[] = {
        {{400, 200}, 0.5, {200, 100}},        {{100, 50}, 0.8 * 1.1, {88, 44}},
        {{100, 50}, 0.99, {99, 49}},          {{9, 20}, 0.1, {0, 2}},  // too narrow to show
        {{300, 2}, 1.0 / 3.0, {100, 0}},                               // too low to show
        {{5184, 3456}, 10.0, {51840, 34560}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scaled_size(c.picture, c.zoom), c.expected) << c.zoom;
    }
}

TEST(PictureRect, CentresOnTheViewMovedByTheOffsets) {
    struct Case {
        QSize view;
        QPoint offset;
        QSize scaled;
        QRect expected;
    };
    const Case cases[] = {
        {{200, 150}, {0, 0}, {200, 100}, {0, 25, 200, 100}},
        {{80, 60}, {0, 0}, {80, 40}, {0, 10, 80, 40}},
        {{80, 60}, {-4, -2}, {88, 44}, {-8, 6, 88, 44}},   // right edge 80, bottom 50
        {{81, 61}, {0, 0}, {5, 3}, {38, 29, 5, 3}},        // odd sizes: centre 40, 30
        {{10, 10}, {0, 0}, {4, 4}, {3, 3, 4, 4}},          // extra column right of centre
        {{280, 60}, {0, 0}, {80, 40}, {100, 10, 80, 40}},  // 200 wider: 100 further right
        {{80, 60}, {-300, 500}, {80, 40}, {-300, 510, 80, 40}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_rect(c.view, c.offset, c.scaled), c.expected);
    }
}

TEST(VisiblePart, ClipsThePictureToTheViewInPictureCoordinates) {
    struct Case {
        QSize view;
        QRect picture;
        QRect expected;
    };
    const Case cases[] = {
        {{80, 60}, {-8, 6, 88, 44}, {8, 0, 80, 44}},
        {{200, 150}, {0, 25, 200, 100}, {0, 0, 200, 100}},
        {{100, 100}, {-1000, -500, 5000, 4000}, {1000, 500, 100, 100}},
        {{100, 100}, {90, 95, 50, 50}, {0, 0, 10, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visible_part(c.view, c.picture), c.expected);
    }
    EXPECT_TRUE(visible_part({100, 100}, {100, 0, 50, 50}).isEmpty());
    EXPECT_TRUE(visible_part({100, 100}, {-50, -60, 50, 60}).isEmpty());
}

TEST(DeviceGeometry, ScalesByTheDensityRoundingEachEdge) {
    struct Case {
        double dpr;
        QRect logical;
        QRect expected;
    };
    const Case cases[] = {
        {1.0, {-8, 6, 88, 44}, {-8, 6, 88, 44}},  // ordinary screens: unchanged
        {2.0, {-8, 6, 88, 44}, {-16, 12, 176, 88}}, {2.0, {0, 0, 1, 1}, {0, 0, 2, 2}},
        {1.5, {0, 0, 3, 3}, {0, 0, 5, 5}},  // 4.5 rounds up
        {1.5, {3, 3, 3, 3}, {5, 5, 4, 4}},  // 4.5 to 9: joins the rectangle above
        {1.25, {1, 0, 7, 1}, {1, 0, 9, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.dpr);
        EXPECT_EQ(device_rect(c.logical, c.dpr), c.expected);
        // A picture rendered whole matches the rectangle of the whole picture.
        EXPECT_EQ(device_size(c.logical.size() + QSize(c.logical.left(), c.logical.top()), c.dpr),
                  QSize(c.expected.right() + 1, c.expected.bottom() + 1))
            << "from the origin to the far corner";
    }
    EXPECT_TRUE(device_rect(QRect(), 2.0).isEmpty());
}

TEST(PicturePixelAt, NamesThePixelUnderThePointOrNothingOffThePicture) {
    struct Case {
        QPointF point;
        QPoint drawn_at;
        double zoom;
        QSize picture;
        std::optional<QPoint> expected;
    };
    const Case cases[] = {
        {{10, 20}, {10, 20}, 2.0, {5, 4}, QPoint(0, 0)},         // the top-left corner
        {{19.9, 27.9}, {10, 20}, 2.0, {5, 4}, QPoint(4, 3)},     // the last pixel's far edge
        {{20, 20}, {10, 20}, 2.0, {5, 4}, std::nullopt},         // just right of the picture
        {{9.5, 21}, {10, 20}, 2.0, {5, 4}, std::nullopt},        // just left of it
        {{12, 28}, {10, 20}, 2.0, {5, 4}, std::nullopt},         // just below it
        {{3, 7}, {0, 0}, 0.5, {100, 50}, QPoint(6, 14)},         // zoomed out
        {{49.9, 24.9}, {0, 0}, 0.5, {100, 50}, QPoint(99, 49)},  // zoomed out, last pixel
        {{0, 5}, {-100, 5}, 6.0, {102, 60}, QPoint(16, 0)},      // panned left at 600 %
        {{0, 0}, {-100, -50}, 1.0, {102, 60}, QPoint(100, 50)},  // panned both ways at 100 %
        {{5, 5}, {0, 0}, 0.0, {10, 10}, std::nullopt},           // no scale
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_pixel_at(c.point, c.drawn_at, c.zoom, c.picture), c.expected)
            << "(" << c.point.x() << ", " << c.point.y() << ") at zoom " << c.zoom;
    }
}

TEST(OffsetKeepingCentre, KeepsThePointInTheMiddleOfTheView) {
    struct Case {
        QPoint offset;
        QSize picture;
        double before;
        double after;
        QPoint expected;
    };
    const Case cases[] = {
        {{7, -3}, {100, 80}, 1.0, 1.0, {7, -3}},  // same zoom: nothing moves
        {{0, 0}, {400, 300}, 0.5, 1.0, {0, 0}},   // centred stays centred
        // Centre at picture (30.5, 45): at zoom 1 it sits 19.5 (rounded away from 0) and -15
        // pixels off the picture's middle.
        {{40, -30}, {101, 60}, 2.0, 1.0, {20, -15}},
        // Fitted at 0.25 on a 2x screen, then one picture pixel per device pixel: (360, 300).
        {{10, 0}, {800, 600}, 0.25, 0.5, {20, 0}},
        // From 600 % to 100 %: the picture's point (70, 40) stays in the middle.
        {{-60, 0}, {120, 80}, 6.0, 1.0, {-10, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offset_keeping_centre(c.offset, c.picture, c.before, c.after), c.expected)
            << c.before << " -> " << c.after;
    }
}

}  // namespace
}  // namespace nivelux
