#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace nivelux {

// Image files whose header declares a picture while the pixels are missing, so that only a
// reader of the header can tell the picture's size: a decode fails.
using Bytes = std::vector<std::uint8_t>;

inline void append_le(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A little-endian baseline TIFF of 8-bit RGB in one strip: the header and its directory, and the
// strip's offset pointing just past the end of the file.
inline Bytes tiff_header_only(std::uint32_t width, std::uint32_t height) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    constexpr std::uint32_t kEntries = 10;
    const std::uint32_t bits_at = 8 + 2 + kEntries * 12 + 4;
    const std::uint32_t strip_at = bits_at + 3 * 2;
    const Entry entries[kEntries] = {
        {256, kLong, 1, width},    {257, kLong, 1, height},
        {258, kShort, 3, bits_at}, {259, kShort, 1, 1},  // no compression
        {262, kShort, 1, 2},                             // RGB
        {273, kLong, 1, strip_at}, {277, kShort, 1, 3},
        {278, kLong, 1, height},   {279, kLong, 1, width * height * 3},
        {284, kShort, 1, 1},  // interleaved
    };
    Bytes bytes{'I', 'I'};
    append_le(bytes, 42, 2);
    append_le(bytes, 8, 4);
    append_le(bytes, kEntries, 2);
    for (const Entry& entry : entries) {
        append_le(bytes, entry.tag, 2);
        append_le(bytes, entry.type, 2);
        append_le(bytes, entry.count, 4);
        append_le(bytes, entry.value, 4);
    }
    append_le(bytes, 0, 4);  // no next directory
    for (int channel = 0; channel < 3; ++channel) {
        append_le(bytes, 8, 2);
    }
    return bytes;
}

// The file OpenCV writes for `picture` in the format of `extension`, cut to its first half (a
// JPEG still decodes from half its scan, grey below the cut); a TIFF, whose directory OpenCV
// writes after the pixels, is a header alone.
inline Bytes cut_image_file(const std::string& extension, const cv::Mat& picture) {
    if (extension == ".tif") {
        return tiff_header_only(static_cast<std::uint32_t>(picture.cols),
                                static_cast<std::uint32_t>(picture.rows));
    }
    Bytes bytes;
    cv::imencode(extension, picture, bytes);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nivelux
