/*
 * Normalises an extension's spelling, and asks OpenCV about its writer through a made-up name such
 * as "image.png", taking an exception as a no.
 */
#include "io/raster/extension_name.h"

#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "system/lower_case.h"

namespace nivelux {

std::string lower_case_extension(std::string extension) {
    return lower_case(std::move(extension));
}

bool has_image_writer(const std::string& extension) {
    try {
        return cv::haveImageWriter("image" + extension);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace nivelux
