/*
 * Turns one RLE fragment into interleaved little-endian samples. decode_rle_frame checks the
 * layout and the segment table first, then has unpack_segment scatter each segment's bytes over
 * one shared buffer, one byte position per pixel. The segments fill separate positions, so
 * together they cover the buffer. A failed check or a segment that ends early gives up the whole
 * frame, not a partial one.
 */
#include "io/dicom/rle_frame.h"

#include <cstdint>

namespace nivelux {

namespace {

constexpr std::size_t HEADER_BYTES = 64;
constexpr std::size_t MOST_SEGMENTS = 15;

std::uint32_t little_endian_32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

// Unpacks one segment's PackBits runs into every `stride`-th byte of `out` from `first`, up to
// `count` bytes; a segment may end in a byte of padding, and an encoder may run on past the
// frame's end, neither of which counts.
bool unpack_segment(const unsigned char* in, std::size_t size, unsigned char* out,
                    std::size_t first, std::size_t stride, std::size_t count) {
    std::size_t done = 0;
    std::size_t at = 0;
    while (done < count && at < size) {
        // Signed, as the sign picks the kind of run: 2 copies the next 3 bytes, -3 repeats the
        // next byte 4 times, and -128 does nothing but use up its own byte.
        const int header = static_cast<signed char>(in[at++]);
        if (header >= 0) {
            const std::size_t run = static_cast<std::size_t>(header) + 1;
            if (at + run > size) {
                return false;
            }
            for (std::size_t i = 0; i < run && done < count; ++i) {
                out[first + stride * done++] = in[at + i];
            }
            at += run;
        } else if (header != -128) {
            if (at >= size) {
                return false;
            }
            const std::size_t run = static_cast<std::size_t>(1 - header);
            const unsigned char value = in[at++];
            for (std::size_t i = 0; i < run && done < count; ++i) {
                out[first + stride * done++] = value;
            }
        }
    }
    // A segment that runs out before giving one byte per pixel fails here.
    return done == count;
}

bool layout_is_sound(const RleLayout& layout) {
    return layout.rows > 0 && layout.columns > 0 && (layout.samples == 1 || layout.samples == 3) &&
           (layout.bytes_per_sample == 1 || layout.bytes_per_sample == 2);
}

}  // namespace

std::optional<std::vector<unsigned char>> decode_rle_frame(const unsigned char* fragment,
                                                           std::size_t size,
                                                           const RleLayout& layout) {
    if (fragment == nullptr || size < HEADER_BYTES || !layout_is_sound(layout)) {
        return std::nullopt;
    }
    const std::size_t segments = static_cast<std::size_t>(layout.samples) *
                                 static_cast<std::size_t>(layout.bytes_per_sample);
    // A sound layout asks for 1, 2, 3 or 6 segments; 16-bit RGB needs 3 * 2 = 6.
    if (little_endian_32(fragment) != segments || segments > MOST_SEGMENTS) {
        return std::nullopt;
    }
    std::size_t offsets[MOST_SEGMENTS + 1];
    for (std::size_t i = 0; i < segments; ++i) {
        offsets[i] = little_endian_32(fragment + 4 + 4 * i);
        // Offsets count from the fragment's start, header included. They may not decrease, or the
        // segment length subtracted below would wrap around to a huge one.
        if (offsets[i] < HEADER_BYTES || offsets[i] > size ||
            (i > 0 && offsets[i] < offsets[i - 1])) {
            return std::nullopt;
        }
    }
    // The end of the fragment closes the last segment, so each length is the next offset minus its
    // own.
    offsets[segments] = size;
    const std::size_t pixels =
        static_cast<std::size_t>(layout.rows) * static_cast<std::size_t>(layout.columns);
    std::vector<unsigned char> samples(pixels * segments);
    for (std::size_t i = 0; i < segments; ++i) {
        // With 3 samples of 2 bytes, segment 3 is sample 1's low byte: byte 1 * 2 + (2 - 1 - 1) =
        // 2 of each 6-byte pixel.
        const std::size_t sample = i / layout.bytes_per_sample;
        const std::size_t significance = i % layout.bytes_per_sample;  // 0: the most significant
        // Little endian: the most significant byte of a sample is its last.
        const std::size_t byte =
            sample * layout.bytes_per_sample + (layout.bytes_per_sample - 1 - significance);
        if (!unpack_segment(fragment + offsets[i], offsets[i + 1] - offsets[i], samples.data(),
                            byte, segments, pixels)) {
            return std::nullopt;
        }
    }
    return samples;
}

}  // namespace nivelux
