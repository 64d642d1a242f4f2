#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "io/common/photo_types.h"

namespace nivelux {

// A derived DICOM instance's bytes, or why there are none (empty bytes).
struct DerivedDicom {
    std::vector<uchar> bytes;
    std::string refusal;  // in the user's words, for the status bar and the batch's reasons
};

// The bytes of a derived DICOM instance of `picture.metadata->source`, a DICOM file, that an
// archive takes beside it: the same patient and study (every attribute of the source that still
// holds, read up to its pixels, big-endian values turned little endian), a new series and
// instance under random "2.25." UIDs, DERIVED\SECONDARY (DERIVED\PRIMARY\FILTERED for an
// ophthalmic photograph, whose second value is always PRIMARY) with the settings of
// `picture.metadata->record` in its descriptions, a reference to the source instance, and the
// pixels (`picture.image`, then `picture.further_frames`) stored uncompressed in explicit VR
// little endian as RGB (or MONOCHROME2 for a grey source whose channels are still equal), clipped
// at what the source's Bits Stored allows. It is filed under the source's SOP class where the
// pixels fit that class's rules, else under the Secondary Capture class of their kind, with the
// modules that class asks for (derived_sop_class). Refused, with the reason, when the picture has
// no DICOM source, the source can't be read again, or the pixels can't be stored (not 8- or
// 16-bit, frames unlike each other, several frames of 16-bit colour from a class that holds none).
// GDCM reads the source and writes the instance in a child process (run_in_child), as it aborts on
// some damaged files: such a source fails the save, not the program.
// `lengths_checked`: the source's lengths were walked already (read_dicom_header) and it has not
// changed since, so the child does not walk them again before GDCM reads it.
DerivedDicom encode_derived_dicom(const SavedPicture& picture, bool lengths_checked = false);

}  // namespace nivelux
