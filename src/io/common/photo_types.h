#pragma once

// The types every room of io shares: a photo as read from its file, and a picture as it goes to
// one. The rooms (raster, dicom, metadata) and the door above them all speak in these.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

// What the program keeps of a DICOM instance besides its pixels: what a grader checks first, and
// what a derived instance has to respect. Nothing else of the patient is held.
struct DicomFacts {
    int frames = 1;
    int bits_stored = 8;           // a derived instance's samples never exceed 2^bits_stored - 1
    std::string laterality;        // "OD" or "OS" (or "OU"), empty when the file doesn't say
    std::string acquisition_date;  // "YYYY-MM-DD", empty when the file doesn't say
};

// An image file as the program works on it, and what its saved versions need to know of it.
struct DecodedImage {
    cv::Mat image;      // as read_image returns it; a multi-frame file's first frame
    bool grey = false;  // the file holds one channel of samples (with or without alpha)
    // A multi-frame file's frames after the first, decoded as `image` is. (Each member has an
    // initialiser, so that a picture built from its first members alone leaves no doubt.)
    std::vector<cv::Mat> further_frames{};
    // Only for a DICOM instance: what the status bar and a derived instance need of it.
    std::optional<DicomFacts> dicom{};
    // The file ended before its picture did (a JPEG cut short): the rows it lacks are grey.
    bool incomplete = false;
};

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

enum class MetadataOutcome {
    kept,        // everything the source had that the format can hold, and the record
    not_stored,  // the format holds no metadata: the picture is saved as encoded
    lost,        // the source's metadata could not be read or written: saved without it
};

// A picture to save, with what its file needs of where it came from.
struct SavedPicture {
    cv::Mat image;  // BGR or BGRA, at any depth
    // Made from a grey file (DecodedImage::grey): saved with one channel where its three are
    // equal and the format stores one, so that a grey file's versions are grey files too.
    bool grey_source = false;
    // Carried into the file when given (add_photo_metadata).
    std::optional<SavedMetadata> metadata{};
    // A multi-frame source's further frames, enhanced as `image` was: only a DICOM file keeps
    // them. (Initialised, as every member, so that a picture built from its first members alone
    // leaves no doubt.)
    std::vector<cv::Mat> further_frames{};
    // How many frames the source has, those not given above included: a file that keeps fewer
    // says so in its report.
    std::size_t source_frames = 1;
    // A 16-bit picture may go to a JPEG file as an 8-bit one (picture_for_format), which the
    // report then tells.
    bool eight_bit_allowed = false;
};

}  // namespace nivelux
