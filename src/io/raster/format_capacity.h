#pragma once

#include <set>
#include <string>

namespace nivelux {

// What each image format stores, as this build of OpenCV (4.6) writes it with the writer's
// settings and reads it back with IMREAD_UNCHANGED: which sample depths at which channel counts
// (1 grey, 3 BGR, 4 BGRA) come back with that depth and channel count, and whether their samples
// come back exactly. Extensions are lower case with their dot (".tif"); others store nothing.
//
// Measured on Debian 12's OpenCV 4.6:
//   exact  .png                8- and 16-bit, 1, 3 and 4 channels
//          .tif .tiff          8- and 16-bit and 32-bit float, 1, 3 and 4 channels (float written
//                              uncompressed: by default OpenCV writes float colour as LogLuv);
//                              64-bit float and signed integers, 1 channel only
//          .bmp .dib           8-bit, 1 and 3 channels
//          .pgm / .ppm / .pnm  8- and 16-bit, 1 / 3 / 1 and 3 channels
//          .pfm                32-bit float, 1 and 3 channels
//          .exr                32-bit float, 1, 3 and 4 channels
//          .webp .sr .ras      8-bit, 3 channels
//   lossy  .jpg .jpeg .jpe     8-bit, 1 and 3 channels
//          .jp2                8- and 16-bit, 1, 3 and 4 channels
//          .pbm                8-bit grey, in two levels
//          .hdr .pic           32-bit float, 3 channels (shared exponent)
//          .webp               8-bit, 4 channels (colour under transparent pixels is dropped)
// No format holds 64-bit float colour.

// Whether the format stores pictures of this depth and channel count, exactly or not.
bool stores(const std::string& extension, int depth, int channels);

// Whether the format stores every picture of this depth and channel count exactly.
bool holds(const std::string& extension, int depth, int channels);

// The extensions of the formats that hold such a picture exactly and that this build can write.
std::set<std::string> formats_holding(int depth, int channels);

}  // namespace nivelux
