#include "io/raster/picture_for_format.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <optional>
#include <vector>

#include "io/raster/extension_name.h"
#include "io/raster/format_capacity.h"

namespace nivelux {

namespace {

using Fit = PictureForFormat::Fit;

// Whether the format stores anything at all, at any depth and channel count.
bool known(const std::string& extension) {
    for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F}) {
        for (const int channels : {1, 3, 4}) {
            if (stores(extension, depth, channels)) {
                return true;
            }
        }
    }
    return false;
}

bool stores_four_channels(const std::string& extension) {
    for (const int depth : {CV_8U, CV_16U, CV_32F}) {
        if (stores(extension, depth, 4)) {
            return true;
        }
    }
    return false;
}

// The depth the format is to get `depth` samples in, if any.
std::optional<int> depth_written(const std::string& extension, int depth, int channels) {
    if (stores(extension, depth, channels)) {
        return depth;
    }
    if (depth == CV_64F && stores(extension, CV_32F, channels)) {
        return CV_32F;
    }
    return std::nullopt;
}

// cv::mixChannels and cv::split work at every depth, where cvtColor rejects 64-bit samples.
cv::Mat first_channels(const cv::Mat& image, int count) {
    cv::Mat result(image.size(), CV_MAKETYPE(image.depth(), count));
    std::vector<int> pairs;
    for (int i = 0; i < count; ++i) {
        pairs.insert(pairs.end(), {i, i});
    }
    cv::mixChannels(&image, 1, &result, 1, pairs.data(), count);
    return result;
}

// Grey as cvtColor's BGR2GRAY weighs the channels, at every depth.
cv::Mat grey_of(const cv::Mat& image) {
    if (image.channels() == 1) {
        return image;
    }
    const cv::Mat bgr = first_channels(image, 3);
    if (channels_equal(bgr)) {
        return first_channels(bgr, 1);
    }
    cv::Mat grey;
    cv::transform(bgr, grey, cv::Matx13d(0.114, 0.587, 0.299));
    return grey;
}

double half_scale(int depth) {
    switch (depth) {
        case CV_8U:
            return 128;
        case CV_16U:
            return 32768;
        case CV_8S:
        case CV_16S:
        case CV_32S:
            return 0;
        default:
            return 0.5;  // float samples run from 0 to 1
    }
}

cv::Mat two_levels(const cv::Mat& grey) {
    return grey >= half_scale(grey.depth());  // 8-bit, 0 or 255
}

cv::Mat with_channels_for(const cv::Mat& image, const std::string& extension, bool grey_source) {
    if (extension == ".pgm") {
        return grey_of(image);
    }
    if (grey_source && image.channels() == 3 &&
        depth_written(extension, image.depth(), 1).has_value() && channels_equal(image)) {
        return first_channels(image, 1);
    }
    if (image.channels() == 4 && !stores_four_channels(extension)) {
        return first_channels(image, 3);
    }
    return image;
}

bool within_float_range(const cv::Mat& picture) {
    double least = 0;
    double largest = 0;
    cv::minMaxIdx(picture.reshape(1), &least, &largest);
    return std::max(-least, largest) <= FLT_MAX;
}

}  // namespace

bool channels_equal(const cv::Mat& image) {
    if (image.channels() < 3) {
        return false;
    }
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    // Compared sample by sample, so that NaN, unequal to itself, counts as a difference.
    return cv::countNonZero(planes[0] != planes[1]) == 0 &&
           cv::countNonZero(planes[0] != planes[2]) == 0;
}

PictureForFormat picture_for_format(const cv::Mat& image, const std::string& extension,
                                    bool grey_source, bool eight_bit_allowed) {
    const std::string format = lower_case_extension(extension);
    if (format == ".pbm") {
        return {two_levels(grey_of(image)), Fit::as_is};
    }
    // Channel counts no format stores are left to the encoder, which refuses them.
    const int channels = image.channels();
    if (!known(format) || (channels != 1 && channels != 3 && channels != 4)) {
        return {image, Fit::as_is};
    }
    const cv::Mat picture = with_channels_for(image, format, grey_source);
    const std::optional<int> depth = depth_written(format, picture.depth(), picture.channels());
    const bool jpeg = format == ".jpg" || format == ".jpeg" || format == ".jpe";
    if (!depth && eight_bit_allowed && jpeg && picture.depth() == CV_16U) {
        cv::Mat eight_bit;
        picture.convertTo(eight_bit, CV_8U, 255.0 / 65535.0);
        return {eight_bit, Fit::reduced_to_8_bit};
    }
    if (!depth) {
        return {cv::Mat(), Fit::depth_not_held};
    }
    if (*depth == picture.depth()) {
        return {picture, Fit::as_is};
    }
    // A double beyond a float's range would be written as an infinity.
    if (*depth == CV_32F && !within_float_range(picture)) {
        return {cv::Mat(), Fit::depth_not_held};
    }
    cv::Mat reduced;
    picture.convertTo(reduced, *depth);
    return {reduced, Fit::precision_reduced};
}

}  // namespace nivelux
