#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/image_file_writer.h"

namespace nivelux {

// The bytes of a derived DICOM instance of `picture.metadata->source`, a DICOM file: the same
// patient and study, a new series and instance, DERIVED\SECONDARY with the settings of
// `picture.metadata->record` in its descriptions, a reference to the source instance, the
// source's SOP class where the pixels still fit it, and the pixels (`picture.image`, then
// `picture.further_frames`) stored uncompressed as RGB (or MONOCHROME2 for a grey source),
// clipped at what the source's Bits Stored allows. Nothing when the picture has no DICOM source or
// can't be encoded.
std::optional<std::vector<uchar>> encode_derived_dicom(const SavedPicture& picture);

}  // namespace nivelux
