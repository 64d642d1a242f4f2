#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

// Where a saved picture's metadata comes from, and what to record about it: the settings that
// made the picture (the program's version is added by the writer). Without a record the source's
// metadata is kept, a record it carries included, unless the picture is marked as the source's
// own version or incomplete: then the record says that, in place of any earlier one.
struct SavedMetadata {
    std::filesystem::path source;
    std::optional<EnhanceSettings> record;
    // The picture is the source's own pixels, saved as a version of it: its record says so, with
    // no settings, so that nobody takes it for an enhanced picture.
    bool source_version = false;
    // The source's file ended before its picture did (DecodedImage::incomplete): recorded too.
    bool incomplete_source = false;
    // Whether the source is a DICOM instance, as the caller found when it opened it (Photo);
    // absent, the source's file tells by its name and mark.
    std::optional<bool> dicom_source{};
};

// Whether the picture's source is a DICOM instance: `metadata.dicom_source` when given.
bool has_dicom_source(const SavedMetadata& metadata);

enum class MetadataOutcome {
    kept,        // everything the source had that the format can hold, and the record
    not_stored,  // the format holds no metadata: the picture is saved as encoded
    lost,        // the source's metadata could not be read or written: saved without it
};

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
