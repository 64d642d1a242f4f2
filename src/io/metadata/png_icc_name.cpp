/*
 * Walks a PNG's chunks in place to the first iCCP chunk whose data starts with a zero byte, an
 * empty name, then puts the name before that byte and rewrites the chunk's length and checksum.
 */
#include "io/metadata/png_icc_name.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace nivelux {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t read_be32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

void write_be32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

}  // namespace

void name_png_icc_profile(std::vector<std::uint8_t>& png, const std::string& name) {
    if (png.size() < PNG_SIGNATURE.size() ||
        !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), png.begin())) {
        return;
    }
    // Each chunk: its data's length, its type, the data, a checksum over type and data.
    std::size_t at = PNG_SIGNATURE.size();
    while (at + 12 <= png.size()) {
        const std::uint32_t length = read_be32(&png[at]);
        // The loop's condition keeps this subtraction from wrapping. A length that runs past the
        // end stops the walk with nothing changed.
        if (length > png.size() - at - 12) {
            return;
        }
        const bool icc = std::equal(png.begin() + at + 4, png.begin() + at + 8, "iCCP");
        if (icc && length > 0 && png[at + 8] == 0) {
            // The zero byte already there ends up behind the name as its terminator.
            png.insert(png.begin() + at + 8, name.begin(), name.end());
            const std::uint32_t named = length + static_cast<std::uint32_t>(name.size());
            write_be32(&png[at], named);
            // The length field isn't summed: 10 bytes of data given an 11-character name make 21,
            // so 25 bytes with the type.
            const uLong crc = crc32(0, &png[at + 4], static_cast<uInt>(named + 4));
            write_be32(&png[at + 8 + named], static_cast<std::uint32_t>(crc));
            return;
        }
        at += 12 + std::size_t{length};
    }
}

}  // namespace nivelux
