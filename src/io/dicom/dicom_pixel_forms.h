#pragma once

#include <gdcmImage.h>

namespace nivelux {

// Pixel forms the reader decodes itself, on a picture GDCM has read but not decoded, where
// GDCM's own decoding gives wrong pixels. Each leaves the picture as uncompressed samples,
// interleaved, little endian, in the colour space it names (or names it right, for JPEG); false
// when the pixels are not what the header says.

// RLE Lossless, segment by segment as the standard lays it out (GDCM's reader rotates the bytes
// of 16-bit colour).
bool decode_rle(gdcm::Image& image);

// Uncompressed YBR_FULL_422, widened to YBR_FULL.
bool widen_ybr_full_422(gdcm::Image& image);

// A lossy JPEG colour stream named for what it holds, told by the stream itself.
void name_lossy_jpeg_colour(gdcm::Image& image);

}  // namespace nivelux
