#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/image_file_writer.h"

namespace nivelux {

// The bytes of a derived DICOM instance of `picture.metadata->source`, a DICOM file, that an
// archive takes beside it: the same patient and study (every attribute of the source that still
// holds, read up to its pixels), a new series and instance under random "2.25." UIDs,
// DERIVED\SECONDARY (DERIVED\PRIMARY\FILTERED for an ophthalmic photograph, whose second value
// is always PRIMARY) with the settings of `picture.metadata->record` in its descriptions, a
// reference to the source instance, the source's SOP class where the pixels still fit it, and the
// pixels (`picture.image`, then `picture.further_frames`) stored uncompressed in explicit VR
// little endian as RGB (or MONOCHROME2 for a grey source whose channels are still equal), clipped
// at what the source's Bits Stored allows. Nothing when the picture has no DICOM source, the source
// can't be read again, or the pixels can't be stored (not 8- or 16-bit, frames unlike each other).
// GDCM reads the source and writes the instance in a child process (run_in_child), as it aborts on
// some damaged files: such a source fails the save, not the program.
std::optional<std::vector<uchar>> encode_derived_dicom(const SavedPicture& picture);

}  // namespace nivelux
