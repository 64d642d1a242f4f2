#include "io/read_image.h"

#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "io/photo.h"
#include "io/raster/extension_name.h"
#include "io/raster/jpeg_cut_short.h"
#include "io/raster/tiff_strips.h"
#include "io/raster/widen_grey.h"

namespace nivelux {

DecodedImage decode_image(const std::filesystem::path& path) {
    return Photo::identify(path).decode();
}

DecodedImage decode_raster(const std::filesystem::path& path) {
    cv::Mat image;
    try {
        const std::string format = lower_case_extension(path.extension().string());
        std::optional<cv::Mat> tiff;
        if (format == ".tif" || format == ".tiff") {
            tiff = decode_tiff_strips(path);
        }
        image = tiff ? std::move(*tiff) : cv::imread(path.string(), cv::IMREAD_UNCHANGED);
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

void set_up_image_codecs() {
    try {
        cv::haveImageWriter(".png");
    } catch (const cv::Exception&) {
        // Without codecs there is nothing to set up; every read and write then fails as such.
    }
}

cv::Mat read_image(const std::filesystem::path& path) {
    return decode_image(path).image;
}

}  // namespace nivelux
