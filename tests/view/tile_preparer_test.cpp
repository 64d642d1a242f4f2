#include "view/tile_preparer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "canvas_probe.h"
#include "screen_check.h"
#include "view/image_canvas.h"

namespace nivelux {
namespace {

// Turns every pixel of `picture` into another one, keeping its buffer, and returns what it
// held before. A tile prepared earlier still holds the old pixels; a redraw that renders the
// picture itself shows the new ones.
cv::Mat repaint_in_place(cv::Mat& picture) {
    const cv::Mat before = picture.clone();
    const uchar* buffer = picture.data;
    cv::bitwise_not(picture, picture);
    EXPECT_EQ(picture.data, buffer);
    return before;
}

// Tiles rendered away from the view, as a finished job renders the picture it hands over.
class TilePreparerTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas.resize(160, 120);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.show_images(first, first, cv::Mat(), true);
    }

    // What the view holds after installing `picture` itself, with no tile prepared.
    QImage rendered_by_the_view(const cv::Mat& picture, bool reset_zoom) {
        ImageCanvas other;
        other.resize(canvas.size());
        other.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.show_images(first, first, cv::Mat(), true);
        CanvasProbe(other).set_zoom(view.zoom());
        CanvasProbe(other).set_offset_x(view.offset_x());
        CanvasProbe(other).set_offset_y(view.offset_y());
        other.show_images(picture, picture, cv::Mat(), reset_zoom);
        return CanvasProbe(other).tk_image_combined();
    }

    // Prepares `picture` on a thread of its own, as a job does with its result when it ends.
    void prepare_elsewhere(const cv::Mat& picture, bool reset_zoom) {
        std::thread job([&, tiles = canvas.tiles_ahead()] { tiles->prepare(picture, reset_zoom); });
        job.join();
    }

    QImage screen() { return canvas.grab().toImage(); }

    const cv::Mat first = noise({90, 70});
    const cv::Mat second = noise({91, 71});
    ImageCanvas canvas;
    CanvasProbe view{canvas};
};

// The view's zoom, offsets and size are set without a redraw in between, as the main window
// sets them, or between the last redraw and the preparation.
TEST_F(TilePreparerTest, TheNextRedrawTakesATileRenderedWhereItWillShowThePicture) {
    struct Case {
        const char* name;
        bool reset_zoom;
        std::function<void(ImageCanvas&)> before_preparing;
    };
    const Case cases[] = {
        {"fitted", true, [](ImageCanvas&) {}},
        {"kept zoom", false, [](ImageCanvas&) {}},
        {"resized since the last redraw", true, [](ImageCanvas& view) { view.resize(200, 90); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.resize(160, 120);
        canvas.show_images(first, first, cv::Mat(), true);
        view.set_zoom(2.3);
        view.set_offset_x(-17);
        view.set_offset_y(9);
        canvas._update_canvas();
        c.before_preparing(canvas);
        // Prepared before any event is handled: the view shares its state as it changes, not
        // only when it paints.
        cv::Mat shown = second.clone();
        prepare_elsewhere(shown, c.reset_zoom);
        repaint_in_place(shown);
        canvas.show_images(shown, shown, cv::Mat(), c.reset_zoom);

        // The old pixels: the redraw painted the tile prepared before the repaint.
        EXPECT_EQ(view.tk_image_combined(), rendered_by_the_view(second, c.reset_zoom));
        EXPECT_LE(screen_error(screen(), second, canvas.drawn_rect()), 2);
    }
}

// Whatever changed between rendering the tile and showing the picture, the screen is the same
// as without it. The picture dwarfs the view, so that the tile holds only the part in sight.
TEST_F(TilePreparerTest, ATileThatNoLongerFitsIsDroppedForTheViewsOwn) {
    struct Case {
        const char* change;
        std::function<void(ImageCanvas&)> after_rendering;
        bool other_picture;
    };
    const Case cases[] = {
        {"wheel step", [](ImageCanvas& view) { view.zoom_step(true); }, false},
        {"pan",
         [](ImageCanvas& view) {
             CanvasProbe(view).set_offset_x(CanvasProbe(view).offset_x() + 30);
         },
         false},
        {"resize", [](ImageCanvas& view) { view.resize(200, 90); }, false},
        {"another picture of the same size", [](ImageCanvas&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        canvas.resize(160, 120);
        canvas.show_images(first, first, cv::Mat(), true);
        view.set_zoom(1.0);
        canvas._update_canvas();
        cv::Mat prepared = noise({900, 700});
        prepare_elsewhere(prepared, false);
        c.after_rendering(canvas);
        repaint_in_place(prepared);
        const cv::Mat shown = c.other_picture ? prepared.clone() : prepared;
        const QImage expected = rendered_by_the_view(shown, false);

        canvas.show_images(shown, shown, cv::Mat(), false);

        EXPECT_EQ(view.tk_image_combined(), expected);
        EXPECT_LE(screen_error(screen(), shown, canvas.drawn_rect()), 2);
    }
}

TEST_F(TilePreparerTest, ATileLastsForOneRedrawOnly) {
    cv::Mat shown = second.clone();
    prepare_elsewhere(shown, false);
    canvas._update_canvas();  // still the first picture
    repaint_in_place(shown);
    canvas.show_images(shown, shown, cv::Mat(), false);
    EXPECT_EQ(view.tk_image_combined(), rendered_by_the_view(shown, false));
}

TEST_F(TilePreparerTest, ALaterPreparationReplacesTheEarlierTile) {
    for (const bool show_later : {false, true}) {
        SCOPED_TRACE(show_later ? "the later picture shown" : "the earlier picture shown");
        canvas.show_images(first, first, cv::Mat(), true);
        cv::Mat earlier = second.clone();
        cv::Mat later = second.clone();
        prepare_elsewhere(earlier, false);
        prepare_elsewhere(later, false);
        cv::Mat& shown = show_later ? later : earlier;
        const cv::Mat before = repaint_in_place(shown);
        // Only the later tile, of the pixels before the repaint, can be taken.
        const QImage expected = rendered_by_the_view(show_later ? before : shown, false);

        canvas.show_images(shown, shown, cv::Mat(), false);

        EXPECT_EQ(view.tk_image_combined(), expected);
    }
}

// A job may end after the window, and its view, are gone; it still holds its share.
TEST_F(TilePreparerTest, AJobEndingAfterTheViewMayStillPrepare) {
    auto view = std::make_unique<ImageCanvas>();
    view->resize(160, 120);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->show_images(first, first, cv::Mat(), true);
    std::shared_ptr<TilePreparer> tiles = view->tiles_ahead();
    const cv::Mat picture = second.clone();

    std::promise<void> view_gone;
    std::thread job([&, gone = view_gone.get_future()] {
        gone.wait();
        tiles->prepare(picture, false);
        tiles->prepare(picture, true);
    });
    view.reset();
    view_gone.set_value();
    job.join();

    // The tile offered holds the picture until its preparer goes, and no longer.
    EXPECT_EQ(picture.u->refcount, 2);
    tiles.reset();
    EXPECT_EQ(picture.u->refcount, 1);
}

}  // namespace
}  // namespace nivelux
