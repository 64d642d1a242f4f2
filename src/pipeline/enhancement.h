#pragma once

#include <opencv2/core.hpp>

#include "pipeline/enhancement_settings.h"
#include "pipeline/image_operations.h"

namespace nivelux {

// What Nivelux does to a photo, in the steps the window takes one job at a time and the batch
// program takes at once. Each throws cv::Exception when OpenCV rejects the image (CLAHE takes
// three-channel pictures of any depth, as apply_clahe_color describes), and NonFiniteSamples
// (finite_samples.h) for a picture holding a NaN or an infinity, or whose result would. Every
// finite picture gives a finite one: doubles beyond single precision's range are worked on
// scaled into it (float_range_scaling.h).

// The restored photo (BGR or BGRA, as read), at the photo's own depth and channel count.
cv::Mat restore_photo(const cv::Mat& photo, const EnhanceSettings& settings,
                      const ImageOperations& operations = {});

// The lightness CLAHE of a restored picture (BGR, at its own depth) at `clip`, on the program's
// tile grid.
cv::Mat clahe_of_restored(const cv::Mat& restored_bgr, double clip,
                          const ImageOperations& operations = {});

// The picture without its alpha channel (BGRA to BGR; other pictures as they are): neither CLAHE
// nor a saved version keeps the alpha.
cv::Mat without_alpha(const cv::Mat& picture);

// The picture the batch program writes for `photo` with these settings, all steps at once: the
// restored version, or its lightness CLAHE when a clip is given, in BGR with three channels and
// the source's sample depth. Its pixels are those the window's Save writes for that version on
// screen, which the window reaches through the steps above, one job at a time (its view keeps no
// alpha, so neither does this).
cv::Mat enhance_for_saving(const cv::Mat& photo, const EnhanceSettings& settings,
                           const ImageOperations& operations = {});

}  // namespace nivelux
