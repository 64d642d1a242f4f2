#include "io/read_image.h"

#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "io/dicom_file.h"
#include "io/extension_name.h"
#include "io/jpeg_cut_short.h"
#include "io/read_dicom.h"
#include "io/special_file.h"
#include "io/tiff_strips.h"

namespace nivelux {

// Merging planes works at every sample depth, where cvtColor would reject double samples.
cv::Mat widen_grey(const cv::Mat& image) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    std::vector<cv::Mat> widened{planes[0], planes[0], planes[0]};
    if (planes.size() == 2) {
        widened.push_back(planes[1]);
    }
    cv::Mat result;
    cv::merge(widened, result);
    return result;
}

DecodedImage decode_image(const std::filesystem::path& path) {
    if (!is_plain_file(path)) {
        return {};  // open_failure_cause tells why
    }
    if (is_dicom_file(path)) {
        return decode_dicom(path);
    }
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

cv::Mat read_image(const std::filesystem::path& path) {
    return decode_image(path).image;
}

}  // namespace nivelux
