#include "io/raster/encodable_formats.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/raster/extension_name.h"
#include "io/raster/image_extensions.h"
#include "io/raster/opencv_temp_folder.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// A picture of a few thousand pixels: some encoders refuse one of only a few (OpenJPEG wants at
// least 32 pixels a side for its default number of resolutions) but take any photo.
bool encodes(const std::string& extension, int type) {
    cv::Mat picture(64, 64, type);
    cv::randu(picture, 0, 1);
    std::vector<uchar> bytes;
    try {
        return cv::imencode(extension, picture, bytes) && !bytes.empty();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::set<std::string> probe_encodable_formats() {
    std::set<std::string> formats;
    const OpenCvTempFolder temporaries("nivelux-probe-");
    if (!temporaries.ready()) {
        // Without a folder of its own the probe would litter the shared one; the formats every
        // build of OpenCV encodes in memory are taken on trust instead.
        return {".bmp", ".dib", ".jpeg", ".jpg", ".jpe", ".png", ".tif", ".tiff"};
    }
    // Extensions whose writer this build lacks are passed over.
    for (const std::string& extension : image_extensions()) {
        if (has_image_writer(extension) &&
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
    return formats.count(lower_case_extension(name.substr(dot))) > 0;
}

}  // namespace nivelux
