#include "io/raster/extension_name.h"

#include <algorithm>
#include <cctype>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace nivelux {

std::string lower_case_extension(std::string extension) {
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool has_image_writer(const std::string& extension) {
    try {
        return cv::haveImageWriter("image" + extension);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace nivelux
