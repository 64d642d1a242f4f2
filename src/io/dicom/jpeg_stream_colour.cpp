#include "io/dicom/jpeg_stream_colour.h"

#include <cstring>

namespace nivelux {

namespace {

constexpr unsigned char MARKER = 0xFF;
constexpr unsigned char SOI = 0xD8;
constexpr unsigned char SOS = 0xDA;
constexpr unsigned char EOI = 0xD9;
constexpr unsigned char APP0 = 0xE0;
constexpr unsigned char APP14 = 0xEE;

// The frame headers of every coding process: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(unsigned char code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool is_standalone(unsigned char code) {
    return code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}

bool starts_with(const unsigned char* bytes, std::size_t size, const char* text, std::size_t n) {
    return size >= n && std::memcmp(bytes, text, n) == 0;
}

struct Markers {
    bool jfif = false;
    std::optional<int> adobe_transform;
    bool ids_rgb = false;
    bool chroma_subsampled = false;
    bool frame = false;
};

void note_segment(unsigned char code, const unsigned char* payload, std::size_t size,
                  Markers& markers) {
    if (code == APP0 && starts_with(payload, size, "JFIF\0", 5)) {
        markers.jfif = true;
    } else if (code == APP14 && size >= 12 && starts_with(payload, size, "Adobe", 5)) {
        markers.adobe_transform = payload[11];
    } else if (is_frame_header(code) && size >= 6) {
        const unsigned components = payload[5];
        markers.frame = true;
        if (components != 3 || size < 6 + 9) {
            return;
        }
        markers.ids_rgb = payload[6] == 'R' && payload[9] == 'G' && payload[12] == 'B';
        // Each component's sampling factors, horizontal in the high half of the byte.
        const unsigned luma = payload[7];
        for (const unsigned chroma : {unsigned{payload[10]}, unsigned{payload[13]}}) {
            if ((chroma >> 4) < (luma >> 4) || (chroma & 0xF) < (luma & 0xF)) {
                markers.chroma_subsampled = true;
            }
        }
    }
}

}  // namespace

std::optional<bool> jpeg_stream_is_ycbcr(const unsigned char* stream, std::size_t size) {
    if (stream == nullptr || size < 4 || stream[0] != MARKER || stream[1] != SOI) {
        return std::nullopt;
    }
    Markers markers;
    std::size_t at = 2;
    while (at + 1 < size) {
        if (stream[at] != MARKER) {
            return std::nullopt;  // the markers before the scan follow one another
        }
        const unsigned char code = stream[at + 1];
        if (code == MARKER) {
            ++at;  // a fill byte
            continue;
        }
        at += 2;
        if (is_standalone(code)) {
            continue;
        }
        if (code == SOS || code == EOI || at + 2 > size) {
            break;
        }
        const std::size_t length = (std::size_t{stream[at]} << 8) | stream[at + 1];
        if (length < 2 || at + length > size) {
            break;
        }
        note_segment(code, stream + at + 2, length - 2, markers);
        at += length;
    }
    if (!markers.frame) {
        return std::nullopt;
    }
    if (markers.jfif) {
        return true;
    }
    if (markers.adobe_transform) {
        return *markers.adobe_transform != 0;
    }
    if (markers.ids_rgb) {
        return false;
    }
    // No one samples red and blue more coarsely than green: such a stream is YCbCr with its
    // chroma halved, as GDCM's own encoder writes it (no marker, components 1, 2, 3) and names
    // it RGB.
    if (markers.chroma_subsampled) {
        return true;
    }
    return std::nullopt;
}

}  // namespace nivelux
