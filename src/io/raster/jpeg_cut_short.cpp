/*
 * Decides whether a JPEG stream stops before its end marker, and words the message for such a
 * picture. jpeg_file_cut_short loads the file and passes it to jpeg_cut_short, which steps from
 * marker to marker and lets end_of_scan find where entropy-coded data stops. Past the start
 * marker, running out of bytes gives true and malformed data false. incomplete_picture_messages
 * puts its fixed text before what without_cut_short_messages leaves.
 */
#include "io/raster/jpeg_cut_short.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace nivelux {

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;

bool is_restart(unsigned char code) {
    return code >= 0xD0 && code <= 0xD7;
}

// Where the marker after a scan's entropy-coded data starts, or `size` when the data runs to
// the end: a 0xFF there is followed by 0x00 (a stuffed byte) or a restart marker.
std::size_t end_of_scan(const unsigned char* bytes, std::size_t size, std::size_t at) {
    while (at < size) {
        const void* found = std::memchr(bytes + at, kMarker, size - at);
        if (found == nullptr) {
            return size;
        }
        // In 12 FF 00 34 FF D9 the first 0xFF, at 1, is stuffed and the search resumes at 3; the
        // second, at 4, is a marker and 4 is returned.
        std::size_t next = static_cast<const unsigned char*>(found) - bytes + 1;
        while (next < size && bytes[next] == kMarker) {
            ++next;
        }
        if (next >= size) {
            return size;
        }
        if (bytes[next] != 0x00 && !is_restart(bytes[next])) {
            // Steps back to the last 0xFF of a run, where the caller's walk expects a marker to
            // start.
            return next - 1;
        }
        at = next + 1;
    }
    return size;
}

}  // namespace

bool jpeg_cut_short(const unsigned char* bytes, std::size_t size) {
    if (size < 2 || bytes[0] != kMarker || bytes[1] != 0xD8) {
        return false;
    }
    std::size_t at = 2;
    while (true) {
        if (at >= size) {
            return true;
        }
        if (bytes[at] != kMarker) {
            return false;  // damaged in some other way, which the decoder judged
        }
        while (at < size && bytes[at] == kMarker) {
            ++at;
        }
        if (at >= size) {
            return true;
        }
        const unsigned char code = bytes[at++];
        if (code == kEndOfImage) {
            return false;
        }
        if (code == 0x01 || is_restart(code)) {
            continue;  // markers without a length
        }
        if (at + 2 > size) {
            return true;
        }
        // The length counts its own two bytes, so less than 2 is malformed, and adding it to `at`
        // lands on the next marker.
        const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        if (length < 2) {
            return false;
        }
        if (at + length > size) {
            return true;
        }
        at += length;
        // A progressive file has several scans, so the walk goes on after this one; a result of
        // `size` ends it as cut short.
        if (code == kStartOfScan) {
            at = end_of_scan(bytes, size, at);
        }
    }
}

bool jpeg_file_cut_short(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char start[2] = {};
    // Two bytes are enough to turn away other files before the whole file is loaded.
    if (!in.read(reinterpret_cast<char*>(start), 2) || start[0] != kMarker || start[1] != 0xD8) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return false;
    }
    return jpeg_cut_short(bytes.data(), bytes.size());
}

std::string without_cut_short_messages(const std::string& messages) {
    std::string kept;
    std::size_t at = 0;
    while (at <= messages.size()) {
        std::size_t end = messages.find_first_of(";\n", at);
        if (end == std::string::npos) {
            end = messages.size();
        }
        std::string message = messages.substr(at, end - at);
        // For a message of spaces alone the search gives npos, which erases it all, and the empty
        // message is then dropped.
        message.erase(0, message.find_first_not_of(' '));
        const bool cut_short = message.find("Premature end of JPEG file") != std::string::npos ||
                               message.find("premature end of data segment") != std::string::npos;
        if (!message.empty() && !cut_short) {
            kept += (kept.empty() ? "" : "; ") + message;
        }
        at = end + 1;
    }
    return kept;
}

std::string incomplete_picture_messages(const std::string& messages) {
    const std::string others = without_cut_short_messages(messages);
    return INCOMPLETE_PICTURE_TEXT + (others.empty() ? std::string() : "; " + others);
}

}  // namespace nivelux
