#include "io/encodable_formats.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// Every extension OpenCV 4 may have a writer for; those this build lacks are passed over.
const char* const kCandidates[] = {".bmp",  ".dib", ".jpeg", ".jpg", ".jpe", ".jp2", ".png",
                                   ".webp", ".pbm", ".pgm",  ".ppm", ".pxm", ".pnm", ".pfm",
                                   ".sr",   ".ras", ".tiff", ".tif", ".exr", ".hdr", ".pic"};

constexpr const char* kTempVariable = "OPENCV_TEMP_PATH";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool has_writer(const std::string& extension) {
    try {
        return cv::haveImageWriter("probe" + extension);
    } catch (const cv::Exception&) {
        return false;
    }
}

bool encodes(const std::string& extension, int type) {
    const cv::Mat picture(4, 4, type, cv::Scalar(0.25, 0.5, 0.75));
    std::vector<uchar> bytes;
    try {
        return cv::imencode(extension, picture, bytes) && !bytes.empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Points OpenCV's temporary files at a fresh folder for as long as it lives, then removes the
// folder with anything a failed encoder left in it and puts the variable back as it was.
class PrivateTempFolder {
public:
    PrivateTempFolder() {
        if (const char* before = ::getenv(kTempVariable)) {
            before_ = std::string(before);
        }
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "nivelux-probe-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
            // OpenCV appends the file's name to the variable as it stands.
            ::setenv(kTempVariable, (pattern + "/").c_str(), 1);
        }
    }
    ~PrivateTempFolder() {
        if (before_) {
            ::setenv(kTempVariable, before_->c_str(), 1);
        } else {
            ::unsetenv(kTempVariable);
        }
        if (!folder_.empty()) {
            std::error_code error;
            fs::remove_all(folder_, error);
        }
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    bool ready() const { return !folder_.empty(); }

private:
    std::optional<std::string> before_;
    fs::path folder_;
};

}  // namespace

std::set<std::string> probe_encodable_formats() {
    std::set<std::string> formats;
    const PrivateTempFolder temporaries;
    if (!temporaries.ready()) {
        // Without a folder of its own the probe would litter the shared one; the formats every
        // build of OpenCV encodes in memory are taken on trust instead.
        return {".bmp", ".dib", ".jpeg", ".jpg", ".jpe", ".png", ".tif", ".tiff"};
    }
    for (const char* extension : kCandidates) {
        if (has_writer(extension) &&
            (encodes(extension, CV_8UC3) || encodes(extension, CV_32FC3))) {
            formats.insert(extension);
        }
    }
    return formats;
}

bool has_encodable_extension(const std::string& file_name, const std::set<std::string>& formats) {
    const std::string name = fs::path(file_name).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    return formats.count(lower(name.substr(dot))) > 0;
}

}  // namespace nivelux
