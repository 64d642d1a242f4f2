#pragma once

#include <cstddef>
#include <optional>

namespace nivelux {

// What a JPEG stream of three components holds, told by the stream itself as libjpeg tells it: a
// JFIF marker means YCbCr; an Adobe marker's transform flag says whether the samples were
// transformed (0: no, they are R, G and B; otherwise YCbCr); with neither, components named 'R',
// 'G' and 'B' are R, G and B, and chroma sampled more coarsely than luma is YCbCr. True for
// YCbCr, false for RGB, nothing when the stream does not say (the instance's Photometric
// Interpretation then holds) or is no JPEG stream.
std::optional<bool> jpeg_stream_is_ycbcr(const unsigned char* stream, std::size_t size);

}  // namespace nivelux
