/*
 * Checks that a tile with nothing to show comes back with a null image, whatever the reason.
 */
#include "view/prepared_tile.h"

#include <gtest/gtest.h>

#include "screen_check.h"

namespace nivelux {
namespace {

TEST(PreparedTileTest, NothingToRenderGivesANullTile) {
    struct Case {
        const char* what;
        cv::Mat picture;
        TilePlacement placement;
    };
    // Scaled to nothing: 5 pixels at 0.1 make half a pixel. Panned out: 900 pixels centred on 160
    // start at -370, and 5000 more puts them at 4630.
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
