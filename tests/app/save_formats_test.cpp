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

// A DICOM photo's enhanced versions go back to the archive first; viewers outside it get the
// formats that store the picture. Its source pixels are offered no DICOM.
TEST(DicomSaveFormats, OfferDicomFirstForAnEnhancedVersionThenTiffPngAndJpeg) {
    struct Case {
        int depth;
        int channels;
        bool enhanced;
        Formats expected;
    };
    const Case cases[] = {
        {CV_8U, 3, true, {".dcm", ".tif", ".png", ".jpg"}},
        {CV_8U, 1, true, {".dcm", ".tif", ".png", ".jpg"}},
        {CV_16U, 3, true, {".dcm", ".tif", ".png"}},  // no 16-bit JPEG
        {CV_16U, 1, true, {".dcm", ".tif", ".png"}},
        {CV_8U, 3, false, {".tif", ".png", ".jpg"}},
        {CV_16U, 3, false, {".tif", ".png"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dicom_save_formats(c.depth, c.channels, c.enhanced), c.expected)
            << "depth " << c.depth << " channels " << c.channels << " enhanced " << c.enhanced;
    }
}

}  // namespace
}  // namespace nivelux
