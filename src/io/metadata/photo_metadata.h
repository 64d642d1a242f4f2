#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "io/common/photo_types.h"

namespace nivelux {

// Whether the picture's source is a DICOM instance: `metadata.dicom_source` when given.
bool has_dicom_source(const SavedMetadata& metadata);

// The XMP namespace of the program's own record, and the prefix its keys go under.
inline constexpr const char* RECORD_NAMESPACE = "http://nivelux.org/ns/1.0/";
inline constexpr const char* RECORD_PREFIX = "nivelux";
// The record's Holds of a saved source version, and its Incomplete of a picture from a file cut
// short.
inline constexpr const char* RECORD_HOLDS_SOURCE = "source";
inline constexpr const char* RECORD_INCOMPLETE_TEXT =
    "the source file is damaged or cut short: the picture is incomplete";

// Adds to `encoded`, a picture of `size` pixels just encoded, the EXIF, XMP, IPTC and ICC
// profile of `metadata.source` (without its thumbnail, with its pixel sizes made those of the
// new picture), the record and the program's name as the software that wrote it. A DICOM source
// (has_dicom_source) gives nothing: its attributes name the patient, so its pictures carry the
// record and the program's name alone, and that counts as kept. Nothing here may stop a save: on
// any trouble `encoded` stays as the encoder made it and the outcome says that the metadata was
// lost.
MetadataOutcome add_photo_metadata(std::vector<uchar>& encoded, cv::Size size,
                                   const SavedMetadata& metadata);

// Whether the file at `path` carries the program's record, as the pictures it saved do: its
// metadata alone is read, never its pixels. A file that can't be read carries none.
bool carries_record(const std::filesystem::path& path);

}  // namespace nivelux
