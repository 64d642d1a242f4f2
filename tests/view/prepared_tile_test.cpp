#include "view/prepared_tile.h"

#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "screen_check.h"
#include "view/image_canvas.h"

namespace nivelux {
namespace {

// Tiles rendered away from the view, as a finished job renders the picture it hands over.
class PreparedTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas.resize(160, 120);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.show_images(first, first, cv::Mat(), true);
    }

    // What the view holds after installing `picture` itself, with no tile offered.
    QImage rendered_by_the_view(const cv::Mat& picture, bool reset_zoom) {
        ImageCanvas other;
        other.resize(canvas.size());
        other.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.show_images(first, first, cv::Mat(), true);
        other.zoom = canvas.zoom;
        other.offset_x = canvas.offset_x;
        other.offset_y = canvas.offset_y;
        other.show_images(picture, picture, cv::Mat(), reset_zoom);
        return other.tk_image_combined;
    }

    bool adopted(const PreparedTile& tile) const {
        return canvas.tk_image_combined.constBits() == tile.image.constBits();
    }

    const cv::Mat first = noise({90, 70});
    const cv::Mat second = noise({91, 71});
    ImageCanvas canvas;
};

TEST_F(PreparedTileTest, TheViewTakesATileRenderedWhereItWillShowThePicture) {
    for (const bool reset_zoom : {true, false}) {
        SCOPED_TRACE(reset_zoom ? "fitted" : "kept zoom");
        canvas.zoom = 2.3;
        canvas.offset_x = -17;
        canvas.offset_y = 9;
        canvas._update_canvas();
        const QImage expected = rendered_by_the_view(second, reset_zoom);

        const PreparedTile tile =
            prepare_tile(second, canvas.placement_for(QSize(second.cols, second.rows), reset_zoom));
        canvas.offer_tile(tile);
        canvas.show_images(second, second, cv::Mat(), reset_zoom);

        EXPECT_TRUE(adopted(tile));
        EXPECT_EQ(canvas.tk_image_combined, expected);
        EXPECT_LE(screen_error(canvas.grab().toImage(), second, canvas.drawn_rect()), 2);
        canvas.show_images(first, first, cv::Mat(), true);
    }
}

// Whatever changed between rendering the tile and showing the picture, the screen is the same
// as without the offer. The picture dwarfs the view, so that the tile holds only the part in
// sight.
TEST_F(PreparedTileTest, ATileThatNoLongerFitsIsDroppedForTheViewsOwn) {
    struct Case {
        const char* change;
        std::function<void(ImageCanvas&)> after_rendering;
        bool other_picture;
    };
    const Case cases[] = {
        {"wheel step", [](ImageCanvas& view) { view.zoom_step(true); }, false},
        {"pan", [](ImageCanvas& view) { view.offset_x += 30; }, false},
        {"resize", [](ImageCanvas& view) { view.resize(200, 90); }, false},
        {"another picture of the same size", [](ImageCanvas&) {}, true},
    };
    const cv::Mat large = noise({900, 700});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        canvas.resize(160, 120);
        canvas.show_images(first, first, cv::Mat(), true);
        canvas.zoom = 1.0;
        canvas._update_canvas();
        const PreparedTile tile =
            prepare_tile(large, canvas.placement_for(QSize(large.cols, large.rows), false));
        c.after_rendering(canvas);
        const cv::Mat shown = c.other_picture ? large.clone() : large;
        const QImage expected = rendered_by_the_view(shown, false);

        canvas.offer_tile(tile);
        canvas.show_images(shown, shown, cv::Mat(), false);

        EXPECT_FALSE(adopted(tile));
        EXPECT_EQ(canvas.tk_image_combined, expected);
    }
}

TEST_F(PreparedTileTest, AnOfferLastsForOneRedrawOnly) {
    const PreparedTile tile =
        prepare_tile(second, canvas.placement_for(QSize(second.cols, second.rows), false));
    canvas.offer_tile(tile);
    canvas._update_canvas();  // still the first picture
    canvas.show_images(second, second, cv::Mat(), false);
    EXPECT_FALSE(adopted(tile));
    EXPECT_EQ(canvas.tk_image_combined, rendered_by_the_view(second, false));
}

TEST_F(PreparedTileTest, NothingToRenderGivesANullTile) {
    struct Case {
        const char* what;
        cv::Mat picture;
        TilePlacement placement;
    };
    const Case cases[] = {
        {"empty picture", cv::Mat(), {{160, 120}, {0, 0}, 1.0, 1.0}},
        {"unshowable samples",
         cv::Mat(10, 10, CV_32SC3, cv::Scalar::all(1)),
         {{160, 120}, {0, 0}, 1.0, 1.0}},
        {"scaled to nothing", noise({5, 5}), {{160, 120}, {0, 0}, 0.1, 1.0}},
        {"panned out of a view it dwarfs", noise({900, 900}), {{160, 120}, {5000, 0}, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(prepare_tile(c.picture, c.placement).image.isNull());
    }
}

}  // namespace
}  // namespace nivelux
