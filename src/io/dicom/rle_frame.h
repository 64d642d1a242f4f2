#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace nivelux {

// What one frame of an RLE Lossless instance holds.
struct RleLayout {
    int rows = 0;
    int columns = 0;
    int samples = 1;           // per pixel
    int bytes_per_sample = 1;  // 1 or 2
};

// Decodes one frame of RLE Lossless as the standard lays it out: a header of the segments'
// count and offsets, then one PackBits segment per byte of each sample, the most significant
// byte first, the samples in order. The samples come back interleaved, each in the machine's
// (little endian) byte order; nothing when the frame is not one of `layout`.
std::optional<std::vector<unsigned char>> decode_rle_frame(const unsigned char* fragment,
                                                           std::size_t size,
                                                           const RleLayout& layout);

}  // namespace nivelux
