#pragma once

#include <string>

namespace nivelux {

// An OpenCV sample depth (CV_8U ... CV_16F) as the program names it to the user, in the status
// bar and in the batch program's reasons: its width in bits, followed by "signed", "integer" or
// "float" unless the samples are unsigned integers ("8-bit", "16-bit signed", "32-bit float").
std::string sample_depth_name(int depth);

}  // namespace nivelux
