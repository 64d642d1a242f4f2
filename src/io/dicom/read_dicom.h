#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "io/common/photo_types.h"

namespace nivelux {

// What an instance's header declares of its pixels, read without decoding them.
struct DicomHeader {
    int rows = 0;
    int columns = 0;
    int frames = 1;
    int samples_per_pixel = 1;
    int bits_allocated = 8;
    // Every length was found within the file on the way to this header (by the walk over its
    // elements, or before GDCM read it): a decode of the same file need not check them again.
    bool lengths_checked = false;
};

// The header of the DICOM file at `path`, read up to its pixel data and no further; nothing when
// it is no DICOM file, or declares no picture (no pixel module, no rows or columns).
std::optional<DicomHeader> read_dicom_header(const std::filesystem::path& path);

// Decodes a DICOM instance as decode_image decodes any other file: BGR (three equal channels for
// a grey instance, which is said to be grey) at the depth its samples are allocated in (8 or 16
// bits), every transfer syntax decompressed, colour spaces and palettes turned into RGB samples,
// MONOCHROME1 inverted so that bright is bright. The first frame is `image`, the others are
// `further_frames`; `dicom` holds what the status bar and a derived instance need. The image is
// empty when the file can't be decoded.
DecodedImage decode_dicom(const std::filesystem::path& path);
// The same for an instance whose header is already read (read_dicom_header).
DecodedImage decode_dicom(const std::filesystem::path& path, const DicomHeader& header);

// Whether every length in the DICOM file at `path` ends within it: GDCM makes room for a value as
// long as its element says before reading it, so a file is checked with this before GDCM reads
// its values.
bool dicom_lengths_within_file(const std::filesystem::path& path);

// Why a DICOM file gave no picture, for the status bar ("DICOM data cut short", "no pixel data in
// the DICOM file", "damaged DICOM data", ...); asked once decode_dicom has failed.
std::string dicom_failure_cause(const std::filesystem::path& path);

}  // namespace nivelux
