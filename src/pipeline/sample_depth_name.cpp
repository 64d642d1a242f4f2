/*
 * Turns an OpenCV depth code into wording for messages, through one switch.
 */
#include "pipeline/sample_depth_name.h"

#include <opencv2/core.hpp>

namespace nivelux {

std::string sample_depth_name(int depth) {
    switch (depth) {
        case CV_8U:
            return "8-bit";
        case CV_8S:
            return "8-bit signed";
        case CV_16U:
            return "16-bit";
        case CV_16S:
            return "16-bit signed";
        case CV_32S:
            return "32-bit integer";
        case CV_32F:
            return "32-bit float";
        case CV_64F:
            return "64-bit float";
        case CV_16F:
            return "16-bit float";
        default:
            // A code without a case still yields text, its number, so a message can be built for
            // it: 12 gives "depth 12".
            return "depth " + std::to_string(depth);
    }
}

}  // namespace nivelux
