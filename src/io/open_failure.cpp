/*
 * Finds a short phrase for why a file gave no picture, in steps where the first answer ends the
 * search. The path is judged by stat before the file is opened, since opening a FIFO would wait
 * for a writer; then come the open itself, the size, and DICOM files, which have their own causes.
 * For other content the first bytes name the format, OpenCV says whether it has a reader for it,
 * and the last bytes tell a file cut short from a damaged one.
 */
#include "io/open_failure.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "io/dicom/dicom_file.h"
#include "io/dicom/read_dicom.h"
#include "io/raster/raster_header.h"
#include "system/error_text.h"
#include "system/special_file.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// Up to 16 bytes from each end, which overlap in a small file: one of 20 bytes gives bytes 0 to 15
// and 4 to 19.
struct FileEnds {
    std::string head;
    std::string tail;
};

// Enough of both ends for any format's signature and closing marker.
FileEnds file_ends(std::ifstream& in, std::uintmax_t size) {
    constexpr std::uintmax_t kEnd = 16;
    FileEnds ends;
    ends.head.resize(static_cast<std::size_t>(std::min(size, kEnd)));
    in.read(ends.head.data(), static_cast<std::streamsize>(ends.head.size()));
    ends.tail.resize(static_cast<std::size_t>(std::min(size, kEnd)));
    // Seeks back by the tail's own length, as a fixed 16 would go past the start of a shorter
    // file.
    in.seekg(-static_cast<std::streamoff>(ends.tail.size()), std::ios::end);
    in.read(ends.tail.data(), static_cast<std::streamsize>(ends.tail.size()));
    return ends;
}

// The formats named by their signature, those the program reads not included; others are named
// by the header they carry, when it is one the raster room knows.
std::string format_name(const fs::path& path, const std::string& head) {
    // The lengths are spelled out because some signatures hold zero bytes, where a view made from
    // the bare literal would stop: the ICO one would become empty and match every file.
    static const std::array<std::pair<std::string_view, const char*>, 9> kSignatures{{
        {std::string_view("\xFF\xD8\xFF", 3), "JPEG"},
        {std::string_view("\x89PNG", 4), "PNG"},
        {std::string_view("II*\0", 4), "TIFF"},
        {std::string_view("MM\0*", 4), "TIFF"},
        {std::string_view("GIF8", 4), "GIF"},
        {std::string_view("BM", 2), "BMP"},
        {std::string_view("/* XPM */", 9), "XPM"},
        {std::string_view("\0\0\1\0", 4), "ICO"},
        {std::string_view("#define ", 8), "XBM"},
    }};
    for (const auto& [signature, name] : kSignatures) {
        if (std::string_view(head).substr(0, signature.size()) == signature) {
            return name;
        }
    }
    const std::optional<RasterHeader> header = read_raster_header(path);
    if (!header) {
        return {};
    }
    std::string name = header->format.substr(1);
    // The unsigned char parameter matters: toupper is undefined for negative values other than
    // EOF.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// Whether the file stops before the marker that ends every complete file of its format.
bool cut_short(const std::string& format, const std::string& tail) {
    if (format == "JPEG") {
        return tail.size() < 2 || tail.substr(tail.size() - 2) != "\xFF\xD9";
    }
    if (format == "PNG") {
        // Searched for rather than compared at the very end, because the chunk's four checksum
        // bytes follow its type.
        return tail.find("IEND") == std::string::npos;
    }
    // Other formats aren't checked for an end marker, so their failures are reported as damaged.
    return false;
}

bool has_decoder(const fs::path& path) {
    try {
        return cv::haveImageReader(path.string());
    } catch (const cv::Exception&) {
        return false;
    }
}

// A missing reader outranks the state of the data: a GIF without one is unsupported even if it is
// also cut short.
std::string cause_in_content(const fs::path& path, const FileEnds& ends) {
    const std::string format = format_name(path, ends.head);
    if (!has_decoder(path)) {
        return format.empty() ? "not an image" : "unsupported format (" + format + ")";
    }
    const std::string named = format.empty() ? "image" : format;
    return cut_short(format, ends.tail) ? named + " data cut short" : "damaged " + named + " data";
}

// Why a path names no file the program can read, from stat's answer alone; empty when it names
// a regular file.
std::string cause_in_path(const fs::path& path) {
    struct stat status {};
    // stat follows links, so a link to a folder counts as a folder and a dangling link as no such
    // file.
    if (::stat(path.c_str(), &status) != 0) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
                return "no such file";
            case ELOOP:
                return "a loop of symbolic links";
            case ENAMETOOLONG:
                return "a name longer than the system allows";
            case EACCES:
                return "no permission";
            default:
                return error_text(errno);
        }
    }
    if (S_ISDIR(status.st_mode)) {
        return "a folder";
    }
    const std::string kind = special_file_kind(path);
    return kind.empty() ? kind : kind + ", not a file";
}

}  // namespace

std::string open_failure_cause(const fs::path& path) {
    std::error_code error;
    if (const std::string cause = cause_in_path(path); !cause.empty()) {
        return cause;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // stat needs no read permission on the file itself, so an unreadable one is first noticed
        // here.
        return errno == EACCES ? "no permission" : "can't be read";
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size == 0) {
        return "empty file";
    }
    if (is_dicom_file(path)) {
        return dicom_failure_cause(path);
    }
    return cause_in_content(path, file_ends(in, size));
}

}  // namespace nivelux
