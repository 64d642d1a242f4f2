#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace nivelux {

// A picture made ready for one format's encoder.
struct PictureForFormat {
    enum class Fit {
        as_is,              // the format takes the picture's depth (perhaps lossily)
        precision_reduced,  // 64-bit float samples made 32-bit float, the most the format holds
        depth_not_held,     // the format holds no samples of the picture's depth: `image` is empty
        reduced_to_8_bit,   // 16-bit samples scaled to 8-bit ones for a JPEG file, when allowed
    };
    cv::Mat image;
    Fit fit = Fit::as_is;
};

// The picture (BGR or BGRA, any depth) as the format of `extension` is to encode it:
// - a .pgm gets one channel, and a .pbm one channel of two levels, split at half the depth's
//   full scale (at 0.5 for float samples), as OpenCV would make every sample above 0 white;
// - a picture of a grey source whose three channels are equal gets one channel where the format
//   stores one at its depth, so that a grey file is saved grey;
// - the alpha goes where the format stores no four channels at all;
// - 64-bit float samples become 32-bit float where the format holds those and not these, unless
//   one lies beyond a float's range, which would be written as an infinity: that picture is
//   refused with depth_not_held.
// Formats that format_capacity does not know get the picture as it is.
// Whether the first three channels of a picture are equal sample for sample (a NaN counts as a
// difference): the only pictures that a grey source's flag saves grey.
bool channels_equal(const cv::Mat& image);

// With `eight_bit_allowed`, a 16-bit picture for a JPEG file, which holds 8-bit samples only, is
// scaled to 8-bit (65535 to 255) instead of refused: a photo to look at outside the program.
PictureForFormat picture_for_format(const cv::Mat& image, const std::string& extension,
                                    bool grey_source, bool eight_bit_allowed = false);

}  // namespace nivelux
