/*
 * Builds the list on the first call and hands callers a reference to that one vector, in the order
 * written here.
 */
#include "io/raster/image_extensions.h"

namespace nivelux {

const std::vector<std::string>& image_extensions() {
    static const std::vector<std::string> extensions = {
        ".bmp", ".dib", ".jpeg", ".jpg", ".jpe", ".jp2",  ".png", ".webp", ".pbm", ".pgm", ".ppm",
        ".pxm", ".pnm", ".pfm",  ".sr",  ".ras", ".tiff", ".tif", ".exr",  ".hdr", ".pic"};
    return extensions;
}

}  // namespace nivelux
