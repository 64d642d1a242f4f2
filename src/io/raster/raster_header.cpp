/*
 * Finds a picture's format and pixel size from its header, without decoding samples.
 * read_raster_header picks a parser by the first 16 bytes; the parser reads through Fields, which
 * turns a number cut off by the end of the file into an empty optional, and hands the sides to
 * picture, where the range is checked and the RasterHeader made. The overload for a path wraps a
 * file descriptor in a ReadAt and goes through the same choice. Parsers share no state, and a
 * header that is unknown or ends before its size gives nullopt.
 */
#include "io/raster/raster_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace nivelux {

namespace {

// A header's fields, read at offsets from a file that may end anywhere.
class Fields {
public:
    // Keeps a reference, so the ReadAt must outlive this object.
    explicit Fields(const ReadAt& read) : read_(read) {}

    // Whether `size` bytes at `offset` could be read into `out`.
    bool bytes(std::uint64_t offset, unsigned char* out, std::size_t size) const {
        // A short read counts as a failure even though `out` may be partly filled, so its content
        // means nothing after false.
        return read_(offset, out, size) == size;
    }
    std::optional<std::uint64_t> big_endian(std::uint64_t offset, int size) const {
        return number(offset, size, false);
    }
    std::optional<std::uint64_t> little_endian(std::uint64_t offset, int size) const {
        return number(offset, size, true);
    }
    // Puts the most significant byte in first, walking the bytes backwards for little-endian: 34
    // 12 gives 0x12, then 0x12 << 8 | 0x34 = 0x1234. `size` must not exceed 8, the length of
    // `raw`.
    std::optional<std::uint64_t> number(std::uint64_t offset, int size, bool little) const {
        std::array<unsigned char, 8> raw{};
        if (!bytes(offset, raw.data(), static_cast<std::size_t>(size))) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const unsigned char byte = raw[static_cast<std::size_t>(little ? size - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    }
    // The text from `offset` up to `limit` bytes (less at the end of the file).
    std::string text(std::uint64_t offset, std::size_t limit) const {
        std::string out(limit, '\0');
        const std::size_t got =
            read_(offset, reinterpret_cast<unsigned char*>(out.data()), out.size());
        // Trimmed to what was read, so a caller notices the end of the file by the length or by a
        // missing terminator.
        out.resize(got);
        return out;
    }

private:
    const ReadAt& read_;
};

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A size as a picture has one: both sides positive and within OpenCV's int.
std::optional<RasterHeader> picture(std::string format, std::uint64_t width, std::uint64_t height) {
    // The bound is what makes the casts to int below keep the value.
    constexpr std::uint64_t kLargest = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
        return std::nullopt;
    }
    return RasterHeader{std::move(format),
                        cv::Size(static_cast<int>(width), static_cast<int>(height))};
}

// JPEG: the segments are stepped over up to a frame header (SOF0 to SOF15 but for DHT, JPG and
// DAC), which holds the height and then the width; a scan met first means there is none.
std::optional<RasterHeader> jpeg(const Fields& f) {
    // Just past the two-byte start marker, which read_raster_header has matched.
    std::uint64_t at = 2;
    for (int segments = 0; segments < 100000; ++segments) {
        const auto mark = f.big_endian(at, 1);
        if (!mark || *mark != 0xFF) {
            return std::nullopt;
        }
        auto kind = f.big_endian(at + 1, 1);
        // Leaves `at` on the last 0xFF of the run, since the offsets below count from there: with
        // FF FF C0 at 20, `at` becomes 21.
        while (kind && *kind == 0xFF) {  // fill bytes
            ++at;
            kind = f.big_endian(at + 1, 1);
        }
        if (!kind || *kind == 0xD9 || *kind == 0xDA) {
            return std::nullopt;
        }
        if (*kind == 0x01 || (*kind >= 0xD0 && *kind <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const auto length = f.big_endian(at + 2, 2);
        if (!length || *length < 2) {
            return std::nullopt;
        }
        const bool frame =
            *kind >= 0xC0 && *kind <= 0xCF && *kind != 0xC4 && *kind != 0xC8 && *kind != 0xCC;
        if (frame) {
            // The marker and the length take two bytes each and the sample precision one, which
            // puts the height at 5 and the width at 7.
            const auto height = f.big_endian(at + 5, 2);
            const auto width = f.big_endian(at + 7, 2);
            if (!height || !width) {
                return std::nullopt;
            }
            return picture(".jpg", *width, *height);
        }
        // The length counts itself but not the marker: a segment at 2 with length 16 is followed
        // by one at 2 + 2 + 16 = 20.
        at += 2 + *length;
    }
    return std::nullopt;
}

// After the 8-byte signature come the first chunk's length (4 bytes) and its type at 12; the
// chunk's data starts at 16 with the two sides.
std::optional<RasterHeader> png(const Fields& f) {
    if (f.text(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto width = f.big_endian(16, 4);
    const auto height = f.big_endian(20, 4);
    return width && height ? picture(".png", *width, *height) : std::nullopt;
}

// BMP: a core header (12 bytes) has 16-bit sides, the later ones 32-bit signed ones, a negative
// height being a picture stored top down.
std::optional<RasterHeader> bmp(const Fields& f) {
    // The file header takes 14 bytes; the next field is the size of the information header and
    // tells which layout follows.
    const auto header = f.little_endian(14, 4);
    if (!header) {
        return std::nullopt;
    }
    if (*header == 12) {
        const auto width = f.little_endian(18, 2);
        const auto height = f.little_endian(20, 2);
        return width && height ? picture(".bmp", *width, *height) : std::nullopt;
    }
    const auto width = f.little_endian(18, 4);
    const auto height = f.little_endian(22, 4);
    if (!width || !height || *header < 40) {
        return std::nullopt;
    }
    // The cast through 32 bits brings the sign back: 0xFFFFFF9C, read as 4294967196, becomes -100
    // and gives 100 rows.
    const auto signed_height = static_cast<std::int32_t>(static_cast<std::uint32_t>(*height));
    // Widened before it is negated, as the lowest 32-bit value has no positive counterpart; its
    // 2147483648 rows are then refused by picture.
    const std::int64_t rows =
        signed_height < 0 ? -static_cast<std::int64_t>(signed_height) : signed_height;
    const auto columns = static_cast<std::int32_t>(static_cast<std::uint32_t>(*width));
    return columns > 0 ? picture(".bmp", static_cast<std::uint64_t>(columns),
                                 static_cast<std::uint64_t>(rows))
                       : std::nullopt;
}

// TIFF and BigTIFF: the first directory's ImageWidth (256) and ImageLength (257), SHORT, LONG or
// LONG8 values held in the entry itself.
std::optional<RasterHeader> tiff(const Fields& f, bool little, bool big_tiff) {
    // An entry is a tag and a type of 2 bytes each, then a count and a value of offset_size bytes
    // each: 4 + 4 + 4 = 12, or 4 + 8 + 8 = 20.
    const int offset_size = big_tiff ? 8 : 4;
    const int count_size = big_tiff ? 8 : 2;
    const int entry_size = big_tiff ? 20 : 12;
    const auto directory = f.number(big_tiff ? 8 : 4, offset_size, little);
    if (!directory) {
        return std::nullopt;
    }
    const auto entries = f.number(*directory, count_size, little);
    if (!entries || *entries > 4096) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> width;
    std::optional<std::uint64_t> height;
    // Stops as soon as both sides are known. In a classic file with its directory at 8, entry 2
    // starts at 8 + 2 + 2 * 12 = 34.
    for (std::uint64_t i = 0; i < *entries && !(width && height); ++i) {
        const std::uint64_t entry = *directory + static_cast<std::uint64_t>(count_size) +
                                    i * static_cast<std::uint64_t>(entry_size);
        const auto tag = f.number(entry, 2, little);
        const auto type = f.number(entry + 2, 2, little);
        if (!tag || !type) {
            return std::nullopt;
        }
        if (*tag != 256 && *tag != 257) {
            continue;
        }
        // Any other type gives 0 and is refused. So is an 8-byte value in a classic file, whose
        // entry has room for 4 bytes.
        const int size = *type == 3 ? 2 : *type == 4 ? 4 : *type == 16 ? 8 : 0;
        if (size == 0 || size > offset_size) {
            return std::nullopt;
        }
        // A short value sits at the start of its field in either byte order, so reading `size`
        // bytes from there is right for both.
        const auto value =
            f.number(entry + 4 + static_cast<std::uint64_t>(offset_size), size, little);
        (*tag == 256 ? width : height) = value;
    }
    return width && height ? picture(".tif", *width, *height) : std::nullopt;
}

// WebP: a lossy frame (VP8), a lossless one (VP8L) or an extended file's canvas (VP8X).
std::optional<RasterHeader> webp(const Fields& f) {
    // The RIFF header takes 12 bytes; the first chunk's name is at 12, its size at 16 and its data
    // at 20.
    const std::string chunk = f.text(12, 4);
    if (chunk == "VP8 ") {
        unsigned char start[3];
        // The start code follows the 3-byte frame tag at 20; without it the bytes at 26 are no
        // sides.
        if (!f.bytes(23, start, 3) || start[0] != 0x9D || start[1] != 0x01 || start[2] != 0x2A) {
            return std::nullopt;
        }
        const auto width = f.little_endian(26, 2);
        const auto height = f.little_endian(28, 2);
        // The side is in the low 14 bits, a scaling hint in the upper two: 0x4280 & 0x3FFF =
        // 0x0280, 640 pixels.
        return width && height ? picture(".webp", *width & 0x3FFF, *height & 0x3FFF) : std::nullopt;
    }
    if (chunk == "VP8L") {
        const auto signature = f.little_endian(20, 1);
        const auto sides = f.little_endian(21, 4);
        if (!signature || *signature != 0x2F || !sides) {
            return std::nullopt;
        }
        // Both sides are packed less one, the width in the low 14 bits and the height in the next
        // 14: stored 639 and 479 mean 640 x 480.
        return picture(".webp", (*sides & 0x3FFF) + 1, ((*sides >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") {
        // The canvas sides follow 4 bytes of flags and reserved bits, as 24-bit numbers less one:
        // 7F 07 00 is 1919, so 1920 pixels.
        const auto width = f.little_endian(24, 3);
        const auto height = f.little_endian(27, 3);
        return width && height ? picture(".webp", *width + 1, *height + 1) : std::nullopt;
    }
    return std::nullopt;
}

// The next number of a portable any-map's header, comments (from '#' to the line's end) and
// white space stepped over.
std::optional<std::uint64_t> next_number(const std::string& text, std::size_t& at) {
    while (at < text.size()) {
        if (text[at] == '#') {
            while (at < text.size() && text[at] != '\n' && text[at] != '\r') {
                ++at;
            }
        } else if (std::isspace(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        } else {
            break;
        }
    }
    // At most 12 digits are taken, which keeps the value far from overflow; a 13th digit then
    // fails the check on the number's end. On success `at` is left on the character after the
    // number, where the next call starts.
    std::uint64_t value = 0;
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0 &&
           at - start < 12) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        ++at;
    }
    // A number ends at white space or a comment: one the text stops in may have lost digits.
    if (at == start || at >= text.size() ||
        (std::isspace(static_cast<unsigned char>(text[at])) == 0 && text[at] != '#')) {
        return std::nullopt;
    }
    return value;
}

std::optional<RasterHeader> portable_map(const Fields& f) {
    // The sides must lie within these 4096 bytes; a longer run of comments before them gives
    // nullopt.
    const std::string text = f.text(0, 4096);
    const char kind = text.size() > 1 ? text[1] : '\0';
    // The last case stands for '3' and '6', since read_raster_header lets no other kind through.
    const std::string format = kind == '1' || kind == '4'   ? ".pbm"
                               : kind == '2' || kind == '5' ? ".pgm"
                               : kind == '7'                ? ".pam"
                               : kind == 'F' || kind == 'f' ? ".pfm"
                                                            : ".ppm";
    if (kind == '7') {  // PAM: WIDTH and HEIGHT lines before ENDHDR
        std::optional<std::uint64_t> width;
        std::optional<std::uint64_t> height;
        // The search starts at the end of the "P7" line, so the first line looked at is the one
        // after it.
        std::size_t line = text.find('\n');
        while (line != std::string::npos && !(width && height)) {
            const std::size_t start = line + 1;
            line = text.find('\n', start);
            // A line the text stops in keeps no end, so its last number counts as cut short.
            const std::string words = text.substr(
                start, line == std::string::npos ? std::string::npos : line + 1 - start);
            if (starts_with(words, "WIDTH ")) {
                // Past the keyword and its space: 6 characters here, 7 for HEIGHT.
                std::size_t at = 6;
                width = next_number(words, at);
            } else if (starts_with(words, "HEIGHT ")) {
                std::size_t at = 7;
                height = next_number(words, at);
            } else if (starts_with(words, "ENDHDR")) {
                break;
            }
        }
        return width && height ? picture(format, *width, *height) : std::nullopt;
    }
    // In "P6\n# x\n640 480\n255\n" the first call steps over the line end and the comment and
    // returns 640, the second 480.
    std::size_t at = 2;
    const auto width = next_number(text, at);
    const auto height = width ? next_number(text, at) : std::nullopt;
    return width && height ? picture(format, *width, *height) : std::nullopt;
}

// Big-endian fields straight after the 4-byte magic number: width, then height.
std::optional<RasterHeader> sun_raster(const Fields& f) {
    const auto width = f.big_endian(4, 4);
    const auto height = f.big_endian(8, 4);
    return width && height ? picture(".sr", *width, *height) : std::nullopt;
}

// Radiance: header lines up to an empty one, then the resolution line, "-Y rows +X columns" in
// the usual orientation (the sides swap when X comes first).
std::optional<RasterHeader> radiance(const Fields& f) {
    const std::string text = f.text(0, 8192);
    const std::size_t end = text.find("\n\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = end + 2;
    const std::size_t line_end = text.find('\n', start);
    // The minimum length also makes line[1] below a character of the line.
    if (line_end == std::string::npos || line_end - start < 8) {
        return std::nullopt;
    }
    // The line end is kept, because next_number refuses a number that nothing follows.
    const std::string line = text.substr(start, line_end + 1 - start);
    const bool y_first = line[1] == 'Y';
    std::size_t at = 2;
    const auto first = next_number(line, at);
    // In "-Y 480 +X 640" the first number ends at index 6, a space; index 8 must then name the
    // other axis, and the second number is read from 9. The signs are not looked at, as a mirrored
    // picture has the same size.
    if (!first || at + 3 > line.size() || line[at] != ' ' ||
        line[at + 2] != (y_first ? 'X' : 'Y')) {
        return std::nullopt;
    }
    at += 3;
    const auto second = next_number(line, at);
    if (!second) {
        return std::nullopt;
    }
    return y_first ? picture(".hdr", *second, *first) : picture(".hdr", *first, *second);
}

// A JPEG 2000 codestream's SIZ segment: the reference grid less the image's offset in it.
std::optional<RasterHeader> j2k_codestream(const Fields& f, std::uint64_t at) {
    // `at` is the start-of-codestream marker, with SIZ right after it. SIZ's own length and
    // capabilities fields fill 4 to 7, so the grid starts at 8.
    const auto marker = f.big_endian(at + 2, 2);
    if (!marker || *marker != 0xFF51) {
        return std::nullopt;
    }
    const auto grid_width = f.big_endian(at + 8, 4);
    const auto grid_height = f.big_endian(at + 12, 4);
    const auto left = f.big_endian(at + 16, 4);
    const auto top = f.big_endian(at + 20, 4);
    // Checked before the subtraction, which is unsigned and would wrap round. A grid 650 wide with
    // an offset of 10 gives 640 columns.
    if (!grid_width || !grid_height || !left || !top || *left >= *grid_width ||
        *top >= *grid_height) {
        return std::nullopt;
    }
    return picture(".jp2", *grid_width - *left, *grid_height - *top);
}

// A JP2 file: its boxes are stepped over up to the header box, whose image header box holds the
// height and then the width.
std::optional<RasterHeader> jp2(const Fields& f) {
    std::uint64_t at = 0;
    // No limit until the header box is met; from then on the walk stays inside that box.
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    for (int boxes = 0; boxes < 1000 && at < end; ++boxes) {
        auto length = f.big_endian(at, 4);
        const std::string type = f.text(at + 4, 4);
        if (!length || type.size() < 4) {
            return std::nullopt;
        }
        std::uint64_t header = 8;
        // A length of 1 says that the real one follows the type in 8 bytes, which makes the box's
        // header 16 bytes long.
        if (*length == 1) {
            length = f.big_endian(at + 8, 8);
            header = 16;
        }
        if (type == "jp2h") {  // a superbox: its boxes follow its own header
            // A length of 0 means the box runs to the end of the file, so the limit stays. A box
            // at 32 with length 45 sets the limit to 77, and the walk goes on at 40.
            end = *length == 0 ? end : at + *length;
            at += header;
            continue;
        }
        if (type == "ihdr") {
            const auto height = f.big_endian(at + header, 4);
            const auto width = f.big_endian(at + header + 4, 4);
            return height && width ? picture(".jp2", *width, *height) : std::nullopt;
        }
        // A length of 0 is refused here too: such a box is the file's last, with no header box
        // after it. Smaller lengths than the header would step into the box itself.
        if (!length || *length < header) {
            return std::nullopt;
        }
        at += *length;
    }
    return std::nullopt;
}

// OpenEXR: the header's attributes (name, type, size, value) up to dataWindow, a box2i of the
// first and last column and row.
std::optional<RasterHeader> openexr(const Fields& f) {
    // The magic number and the version field take 4 bytes each.
    std::uint64_t at = 8;
    for (int attributes = 0; attributes < 1000; ++attributes) {
        const std::string names = f.text(at, 64);
        const std::size_t name_end = names.find('\0');
        // An empty name is the header's end, reached without a dataWindow. A name or type whose
        // terminator is not within 64 bytes is refused as well.
        if (name_end == std::string::npos || name_end == 0) {
            return std::nullopt;
        }
        const std::string name = names.substr(0, name_end);
        const std::string types = f.text(at + name_end + 1, 64);
        const std::size_t type_end = types.find('\0');
        if (type_end == std::string::npos) {
            return std::nullopt;
        }
        // Both terminators count: a dataWindow attribute at 100 has its size at 100 + 10 + 1 + 5 +
        // 1 = 117 and its value at 121.
        const std::uint64_t size_at = at + name_end + 1 + type_end + 1;
        const auto size = f.little_endian(size_at, 4);
        if (!size) {
            return std::nullopt;
        }
        if (name == "dataWindow" && types.substr(0, type_end) == "box2i" && *size == 16) {
            std::array<std::int32_t, 4> box{};
            for (std::size_t i = 0; i < box.size(); ++i) {
                const auto value = f.little_endian(size_at + 4 + 4 * i, 4);
                if (!value) {
                    return std::nullopt;
                }
                box[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
            }
            // The box holds left, top, right and bottom, the last two included, hence the 1:
            // columns 0 to 1919 are 1920. In 64 bits, as the difference of two 32-bit values may
            // not fit in 32.
            const std::int64_t width = std::int64_t{box[2]} - box[0] + 1;
            const std::int64_t height = std::int64_t{box[3]} - box[1] + 1;
            return width > 0 && height > 0 ? picture(".exr", static_cast<std::uint64_t>(width),
                                                     static_cast<std::uint64_t>(height))
                                           : std::nullopt;
        }
        at = size_at + 4 + *size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RasterHeader> read_raster_header(const ReadAt& read) {
    const Fields f(read);
    // May be shorter than 16 characters, so the tests that index it check its length or match a
    // prefix first.
    const std::string start = f.text(0, 16);
    const auto starts = [&](std::string_view prefix) { return starts_with(start, prefix); };
    if (starts("\xFF\xD8\xFF")) {
        return jpeg(f);
    }
    if (starts("\x89PNG\r\n\x1A\n")) {
        return png(f);
    }
    // The lengths are given because these signatures contain a zero byte, at which a plain literal
    // would end: "MM\0*" would match any file that starts with "MM".
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
        return tiff(f, start[0] == 'I', false);
    }
    if (starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
        return tiff(f, start[0] == 'I', true);
    }
    if (starts("BM")) {
        return bmp(f);
    }
    if (starts("RIFF") && start.size() >= 12 && start.substr(8, 4) == "WEBP") {
        return webp(f);
    }
    // The white space after the kind keeps out other files that happen to start with 'P' and one
    // of these characters.
    if (start.size() >= 3 && start[0] == 'P' &&
        std::string_view("1234567Ff").find(start[1]) != std::string_view::npos &&
        std::isspace(static_cast<unsigned char>(start[2])) != 0) {
        return portable_map(f);
    }
    if (starts("\x59\xA6\x6A\x95")) {
        return sun_raster(f);
    }
    if (starts("#?RADIANCE") || starts("#?RGBE")) {
        return radiance(f);
    }
    // A bare codestream, with no boxes round it, so it starts at offset 0.
    if (starts("\xFF\x4F\xFF\x51")) {
        return j2k_codestream(f, 0);
    }
    if (starts(std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12))) {
        return jp2(f);
    }
    if (starts("\x76\x2F\x31\x01")) {
        return openexr(f);
    }
    return std::nullopt;
}

std::optional<RasterHeader> read_raster_header(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const ReadAt read = [fd](std::uint64_t offset, unsigned char* out, std::size_t size) {
        std::size_t done = 0;
        // pread may return fewer bytes than asked, so it is repeated from where it stopped, and
        // again after an interrupting signal. The end of the file or another error leaves `done`
        // short, which Fields takes as missing data.
        while (done < size) {
            const ssize_t n =
                ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    };
    // Must come before the close, since the parsers read through `fd` while they run; the result
    // holds no reference to it.
    std::optional<RasterHeader> header = read_raster_header(read);
    ::close(fd);
    return header;
}

}  // namespace nivelux
