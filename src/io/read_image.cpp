#include "io/read_image.h"

#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "io/photo.h"
#include "io/raster/jpeg_cut_short.h"
#include "io/raster/widen_grey.h"

namespace nivelux {

DecodedImage decode_image(const std::filesystem::path& path) {
    return Photo::identify(path).decode();
}

DecodedImage decode_raster(const std::filesystem::path& path) {
    cv::Mat image;
    try {
        image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        // A decoder that chokes on a damaged file counts as an unreadable file.
        return {};
    }
    if (image.empty()) {
        return {};
    }
    DecodedImage decoded;
    decoded.grey = image.channels() <= 2;
    decoded.image = decoded.grey ? widen_grey(image) : image;
    decoded.incomplete = jpeg_file_cut_short(path);
    return decoded;
}

cv::Mat read_image(const std::filesystem::path& path) {
    return decode_image(path).image;
}

}  // namespace nivelux
