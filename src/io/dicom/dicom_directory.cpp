#include "io/dicom/dicom_directory.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace nivelux {

namespace {

constexpr const char* MEDIA_DIRECTORY_CLASS = "1.2.840.10008.1.3.10";
constexpr std::size_t PREAMBLE = 128;
// The file meta information of any real file fits well within this.
constexpr std::size_t MOST_META = 16 * 1024;

std::uint16_t u16(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t u32(const unsigned char* at) {
    return std::uint32_t{u16(at)} | (std::uint32_t{u16(at + 2)} << 16);
}

bool has_long_length(const unsigned char* vr) {
    static const char* const LONG[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                       "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* name : LONG) {
        if (vr[0] == name[0] && vr[1] == name[1]) {
            return true;
        }
    }
    return false;
}

// The value of (0002,0002) in the file meta information, explicit VR little endian, starting at
// `at`; empty when it is not there.
std::string media_storage_class(const std::vector<unsigned char>& bytes, std::size_t at) {
    while (at + 8 <= bytes.size() && u16(&bytes[at]) == 0x0002) {
        const std::uint16_t element = u16(&bytes[at + 2]);
        std::size_t value = at + 8;
        std::size_t length = u16(&bytes[at + 6]);
        if (has_long_length(&bytes[at + 4])) {
            if (at + 12 > bytes.size()) {
                return {};
            }
            value = at + 12;
            length = u32(&bytes[at + 8]);
        }
        if (length > bytes.size() - value) {
            return {};
        }
        if (element == 0x0002) {
            std::string uid(reinterpret_cast<const char*>(&bytes[value]), length);
            uid.erase(uid.find_last_not_of(std::string(" \0", 2)) + 1);
            return uid;
        }
        at = value + length;
    }
    return {};
}

}  // namespace

bool is_dicom_directory(const std::filesystem::path& path) {
    // A FIFO or a device would hold the reader up, or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::vector<unsigned char> bytes(MOST_META);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    const bool marked =
        bytes.size() >= PREAMBLE + 4 && std::memcmp(&bytes[PREAMBLE], "DICM", 4) == 0;
    return media_storage_class(bytes, marked ? PREAMBLE + 4 : 0) == MEDIA_DIRECTORY_CLASS;
}

}  // namespace nivelux
