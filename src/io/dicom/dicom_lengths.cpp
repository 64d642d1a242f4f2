#include "io/dicom/dicom_lengths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace nivelux {

namespace {

constexpr std::size_t PREAMBLE = 128;
constexpr std::uint32_t UNDEFINED = 0xFFFFFFFF;
constexpr int MOST_DEPTH = 64;
constexpr std::uint16_t ITEM_GROUP = 0xFFFE;
constexpr std::uint16_t ITEM = 0xE000;
constexpr std::uint16_t ITEM_END = 0xE00D;
constexpr std::uint16_t SEQUENCE_END = 0xE0DD;

enum class Syntax { explicit_little, implicit_little, explicit_big };

// The file's bytes, in memory or read a block at a time through a descriptor: a walk reads only
// the elements' headers, mostly one after the other. A byte that cannot be read is zero, and the
// walk then fails on the lengths it holds, which never end within the file.
class Bytes {
public:
    Bytes(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    Bytes(int fd, std::size_t size) : fd_(fd), size_(size), block_(BLOCK) {}

    std::size_t size() const { return size_; }

    unsigned char operator[](std::size_t at) {
        if (at >= size_) {
            return 0;
        }
        if (bytes_ != nullptr) {
            return bytes_[at];
        }
        if (at < block_start_ || at >= block_start_ + block_size_) {
            load(at - at % BLOCK);
        }
        return at < block_start_ + block_size_ ? block_[at - block_start_] : 0;
    }

private:
    static constexpr std::size_t BLOCK = 64 * 1024;

    void load(std::size_t start) {
        block_start_ = start;
        block_size_ = 0;
        while (block_size_ < BLOCK) {
            const ssize_t got = ::pread(fd_, block_.data() + block_size_, BLOCK - block_size_,
                                        static_cast<off_t>(start + block_size_));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            block_size_ += static_cast<std::size_t>(got);
        }
    }

    const unsigned char* bytes_ = nullptr;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::vector<unsigned char> block_;
    std::size_t block_start_ = 0;
    std::size_t block_size_ = 0;
};

// An element's place: its header ends at `value`, its value is `length` bytes long.
struct Element {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    char vr[2] = {};
    std::size_t value = 0;
    std::uint32_t length = 0;
};

// Walks the elements of a data set (or an item's) from `at` up to `end`, and on past any value
// whose length is undefined up to its delimiter. Each value must end within its container.
class Walk {
public:
    explicit Walk(Bytes& bytes) : bytes_(bytes), size_(bytes.size()) {}

    std::optional<DicomLengths> failure() const { return failure_; }
    const WalkedPicture& picture() const { return picture_; }

    std::uint16_t u16(std::size_t at, Syntax syntax) {
        return syntax == Syntax::explicit_big
                   ? static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1])
                   : static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    }

    std::uint32_t u32(std::size_t at, Syntax syntax) {
        if (syntax == Syntax::explicit_big) {
            return (std::uint32_t{u16(at, syntax)} << 16) | u16(at + 2, syntax);
        }
        return std::uint32_t{u16(at, syntax)} | (std::uint32_t{u16(at + 2, syntax)} << 16);
    }

    // Reads the header of the element at `at`; false, with the failure noted, when it is cut.
    bool header(std::size_t at, std::size_t end, Syntax syntax, Element& out) {
        if (at + 8 > end) {
            return fail(DicomLengths::past_its_end);
        }
        out.group = u16(at, syntax);
        out.element = u16(at + 2, syntax);
        if (out.group == ITEM_GROUP || syntax == Syntax::implicit_little) {
            out.vr[0] = out.vr[1] = 0;
            out.length = u32(at + 4, syntax);
            out.value = at + 8;
            return true;
        }
        out.vr[0] = static_cast<char>(bytes_[at + 4]);
        out.vr[1] = static_cast<char>(bytes_[at + 5]);
        if (has_long_length(out.vr)) {
            if (at + 12 > end) {
                return fail(DicomLengths::past_its_end);
            }
            out.length = u32(at + 8, syntax);
            out.value = at + 12;
        } else {
            out.length = u16(at + 6, syntax);
            out.value = at + 8;
        }
        return true;
    }

    // The position after the elements, or nothing when one fails. `undefined`: the container
    // ends at its delimiter rather than at `end`.
    std::optional<std::size_t> elements(std::size_t at, std::size_t end, Syntax syntax,
                                        bool undefined, int depth) {
        if (depth > MOST_DEPTH) {
            fail(DicomLengths::damaged);
            return std::nullopt;
        }
        while (at < end) {
            Element e;
            if (!header(at, end, syntax, e)) {
                return std::nullopt;
            }
            if (e.group == ITEM_GROUP && (e.element == ITEM_END || e.element == SEQUENCE_END)) {
                at = e.value;
                if (undefined) {
                    return at;
                }
                continue;
            }
            if (depth == 0 && e.group == 0x0028) {
                note_picture(e, end, syntax);
            }
            const std::optional<std::size_t> next = value_end(e, end, syntax, depth);
            if (!next) {
                return std::nullopt;
            }
            at = *next;
        }
        if (undefined) {
            fail(DicomLengths::past_its_end);  // cut before its delimiter
            return std::nullopt;
        }
        return at;
    }

    // The file meta information: explicit VR little endian, group 2 only, its group length
    // within the file; returns where the data set starts and the UID of its transfer syntax.
    std::optional<std::size_t> meta(std::size_t at, std::string& syntax_uid) {
        while (at + 8 <= size_ && u16(at, Syntax::explicit_little) == 0x0002) {
            Element e;
            if (!header(at, size_, Syntax::explicit_little, e) || e.length == UNDEFINED ||
                e.value + e.length > size_) {
                fail(DicomLengths::past_its_end);
                return std::nullopt;
            }
            if (e.element == 0x0000 && e.length == 4 &&
                u32(e.value, Syntax::explicit_little) > size_ - (e.value + 4)) {
                fail(DicomLengths::past_its_end);
                return std::nullopt;
            }
            if (e.element == 0x0010) {
                syntax_uid.clear();
                for (std::size_t i = 0; i < e.length && i < 64; ++i) {
                    syntax_uid.push_back(static_cast<char>(bytes_[e.value + i]));
                }
                syntax_uid.erase(syntax_uid.find_last_not_of(std::string(" \0", 2)) + 1);
            }
            at = e.value + e.length;
        }
        return at;
    }

private:
    static bool has_long_length(const char vr[2]) {
        static const char* const LONG[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                           "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char* name : LONG) {
            if (vr[0] == name[0] && vr[1] == name[1]) {
                return true;
            }
        }
        return false;
    }

    // A US value, or Number of Frames' text (IS): digits with spaces around them.
    void note_picture(const Element& e, std::size_t end, Syntax syntax) {
        if (e.length == UNDEFINED || e.length > end - e.value) {
            return;
        }
        if (e.element == 0x0008) {
            // As GDCM's readers take it: a value that is no number counts as none.
            picture_.frames = integer_text(e.value, e.length).value_or(1);
            return;
        }
        long* field = nullptr;
        switch (e.element) {
            case 0x0002:
                field = &picture_.samples_per_pixel;
                break;
            case 0x0010:
                field = &picture_.rows;
                break;
            case 0x0011:
                field = &picture_.columns;
                break;
            case 0x0100:
                field = &picture_.bits_allocated;
                break;
            default:
                return;
        }
        if (e.length >= 2) {
            *field = u16(e.value, syntax);
        }
    }

    std::optional<long> integer_text(std::size_t at, std::uint32_t length) {
        constexpr std::uint32_t MOST_TEXT = 16;
        std::string text;
        for (std::uint32_t i = 0; i < length && i < MOST_TEXT; ++i) {
            text.push_back(static_cast<char>(bytes_[at + i]));
        }
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(std::string(" \0", 2));
        if (length > MOST_TEXT || first == std::string::npos) {
            return std::nullopt;
        }
        text = text.substr(first, last - first + 1);
        const bool sign = text[0] == '+' || text[0] == '-';
        if (text.size() == (sign ? 1u : 0u) || text.size() > 11 ||
            text.find_first_not_of("0123456789", sign ? 1 : 0) != std::string::npos) {
            return std::nullopt;
        }
        return std::stol(text);
    }

    bool fail(DicomLengths why) {
        if (!failure_) {
            failure_ = why;
        }
        return false;
    }

    bool is_sequence(const Element& e, Syntax syntax) {
        if (e.vr[0] == 'S' && e.vr[1] == 'Q') {
            return true;
        }
        // Without a VR (implicit, or UN), a value that opens with an item is a sequence's.
        const bool unknown = e.vr[0] == 0 || (e.vr[0] == 'U' && e.vr[1] == 'N');
        return unknown && e.length >= 8 && u16(e.value, syntax) == ITEM_GROUP &&
               u16(e.value + 2, syntax) == ITEM;
    }

    // Pixel data of undefined length holds fragments, each an item of bytes, up to a delimiter.
    std::optional<std::size_t> fragments(std::size_t at, std::size_t end, Syntax syntax) {
        while (true) {
            Element e;
            if (!header(at, end, syntax, e)) {
                return std::nullopt;
            }
            if (e.group != ITEM_GROUP || e.length == UNDEFINED) {
                fail(DicomLengths::damaged);
                return std::nullopt;
            }
            if (e.element == SEQUENCE_END) {
                return e.value;
            }
            if (e.value + e.length > end) {
                fail(DicomLengths::past_its_end);
                return std::nullopt;
            }
            at = e.value + e.length;
        }
    }

    std::optional<std::size_t> value_end(const Element& e, std::size_t end, Syntax syntax,
                                         int depth) {
        if (e.length == UNDEFINED) {
            if (e.group == 0x7FE0 && e.element == 0x0010) {
                return fragments(e.value, end, syntax);
            }
            return elements(e.value, end, syntax, true, depth + 1);
        }
        if (e.length > end - e.value) {
            fail(DicomLengths::past_its_end);
            return std::nullopt;
        }
        const std::size_t value_end = e.value + e.length;
        if (e.group == ITEM_GROUP || is_sequence(e, syntax)) {
            if (!elements(e.value, value_end, syntax, false, depth + 1)) {
                return std::nullopt;
            }
        }
        return value_end;
    }

    Bytes& bytes_;
    std::size_t size_;
    std::optional<DicomLengths> failure_;
    WalkedPicture picture_;
};

DicomWalk walk(Bytes& bytes) {
    const std::size_t size = bytes.size();
    const bool marked = size >= PREAMBLE + 4 && bytes[PREAMBLE] == 'D' &&
                        bytes[PREAMBLE + 1] == 'I' && bytes[PREAMBLE + 2] == 'C' &&
                        bytes[PREAMBLE + 3] == 'M';
    // Some writers leave the preamble out, and start with the file meta information's group.
    const bool bare =
        size >= 8 && bytes[0] == 0x02 && bytes[1] == 0x00 && bytes[4] >= 'A' && bytes[4] <= 'Z';
    if (!marked && !bare) {
        return {};
    }
    Walk walk(bytes);
    std::string syntax_uid;
    const std::optional<std::size_t> data_set = walk.meta(marked ? PREAMBLE + 4 : 0, syntax_uid);
    if (!data_set) {
        return {*walk.failure(), {}};
    }
    Syntax syntax = Syntax::explicit_little;
    if (syntax_uid == "1.2.840.10008.1.2") {
        syntax = Syntax::implicit_little;
    } else if (syntax_uid == "1.2.840.10008.1.2.2") {
        syntax = Syntax::explicit_big;
    } else if (syntax_uid == "1.2.840.10008.1.2.1.99" || syntax_uid.empty()) {
        return {};
    }
    if (!walk.elements(*data_set, size, syntax, false, 0)) {
        return {walk.failure().value_or(DicomLengths::damaged), {}};
    }
    return {DicomLengths::within_file, walk.picture()};
}

}  // namespace

DicomLengths walk_dicom_lengths(const unsigned char* bytes, std::size_t size) {
    if (bytes == nullptr) {
        return DicomLengths::not_walked;
    }
    Bytes source(bytes, size);
    return walk(source).lengths;
}

DicomWalk walk_dicom_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size <= 0) {
        ::close(fd);
        return {};
    }
    Bytes source(fd, static_cast<std::size_t>(facts.st_size));
    const DicomWalk walked = walk(source);
    ::close(fd);
    return walked;
}

DicomLengths dicom_file_lengths(const std::filesystem::path& path) {
    return walk_dicom_file(path).lengths;
}

}  // namespace nivelux
