#include "app/save_formats.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace nivelux {
namespace {

using Formats = std::vector<std::string>;

TEST(SaveFormats, OfferTheSourcesFormatWhenItStoresTheVersionAndThoseThatHoldItOtherwise) {
    struct Case {
        const char* source_extension;
        int depth;
        int channels;
        Formats expected;
    };
    const Case cases[] = {
        // What a file's own format stores, it is offered, lossy or not, in the name's own case.
        {".png", CV_8U, 3, {".png"}},
        {".JPG", CV_8U, 3, {".JPG"}},
        {".tif", CV_16U, 3, {".tif"}},
        {".pgm", CV_16U, 1, {".pgm"}},
        {".tif", CV_64F, 1, {".tif"}},
        // Names that select no known format are left to the write, as before.
        {"", CV_8U, 3, {""}},
        {".txt", CV_16U, 3, {".txt"}},
        // A grey photo's colour version no longer fits a grey-only format.
        {".pgm",
         CV_8U,
         3,
         {".tif", ".tiff", ".png", ".bmp", ".dib", ".pnm", ".ppm", ".ras", ".sr", ".webp"}},
        // No format holds 64-bit float colour: TIFF keeps it at 32 bits.
        {".tif", CV_64F, 3, {".tif", ".tiff"}},
        {".png", CV_32F, 3, {".tif", ".tiff", ".exr", ".pfm"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(save_formats(c.source_extension, c.depth, c.channels), c.expected)
            << c.source_extension << " depth " << c.depth << " channels " << c.channels;
    }
}

}  // namespace
}  // namespace nivelux
