#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "io/common/photo_types.h"
#include "io/metadata/photo_metadata.h"

namespace nivelux {

class Photo;

enum class WriteResult {
    written,
    unknown_format,  // the extension names no format OpenCV can write (or .dcm, for a picture
                     // without a DICOM source)
    target_exists,   // only with Overwrite::refuse
    depth_not_held,  // the format holds no samples of the picture's depth (format_capacity.h)
    failed,          // folder missing or not writable, disk full, encoder error
};

enum class Overwrite { replace, refuse };

// Writes `image` (BGR, or BGRA) to `path` with OpenCV's default settings for the format the
// extension selects, save that float TIFFs are written uncompressed rather than as LogLuv, which
// loses precision, and that the picture is first made what the format can take
// (picture_for_format): a .pgm or .pbm gets one channel, 64-bit float samples become 32-bit ones
// where the format holds no more, and a picture in a depth the format holds not at all is refused
// with depth_not_held before anything is written. The image goes first to a hidden temporary file
// in the same folder with the same extension, and only a complete file takes the final name, so a
// failure never damages a file already at `path`, and no temporary file is left behind. A file
// replaced keeps its permissions (and its owner and group where the process may set them), and a
// symbolic link at `path` stays one: its target receives the picture.
WriteResult write_image_file(const std::filesystem::path& path, const cv::Mat& image,
                             Overwrite overwrite = Overwrite::replace);

// Called with the file's complete bytes once they are written under the temporary name (for a
// file of megabytes, while they are written), as the disk takes them: the rename that gives them
// `path` follows once they are on disk and this has returned true. The last moment to note what is about to appear there, so that a program
// stopped just after the rename can still tell the file for its own; what it does (a digest of
// the bytes, a note synced to disk) costs no time of its own beside the file's sync. Returning
// false withholds the rename: the write fails, and the temporary file goes. A note made for a
// write that then fails to reach the disk names a file that never takes its name.
using BeforeRename = std::function<bool(const std::vector<uchar>& bytes)>;

// The same, with the metadata of `metadata.source` carried into the picture (add_photo_metadata).
// What became of it goes to `outcome` when given; it never makes the write fail.
WriteResult write_image_file(const std::filesystem::path& path, const cv::Mat& image,
                             Overwrite overwrite, const SavedMetadata& metadata,
                             MetadataOutcome* outcome = nullptr,
                             const BeforeRename& before_rename = {});

// What became of a write of a SavedPicture.
struct WriteReport {
    WriteResult result = WriteResult::failed;
    // Written, but with 32-bit float samples: the format holds no 64-bit ones at this channel
    // count, and the user is to be told.
    bool precision_reduced = false;
    // Written with 8-bit samples in place of the picture's 16-bit ones (eight_bit_allowed).
    bool reduced_to_8_bit = false;
    // Only when metadata was given.
    MetadataOutcome metadata = MetadataOutcome::kept;
    // Written, without this many of the source's frames: only DICOM files hold more than one.
    std::size_t frames_left_out = 0;
    // When failed: the errno of the step that failed (ENOSPC, EROFS, ENAMETOOLONG...), 0 when
    // the encoder failed or the rename was withheld.
    int error = 0;
    // Failed because BeforeRename said no: the complete file never took its name.
    bool rename_withheld = false;
    // Not written, for a reason the result alone doesn't tell (why a derived DICOM instance was
    // refused), in the user's words; empty otherwise.
    std::string reason{};
};

// Writes `picture` as write_image_file above does, with its grey source and metadata taken into
// account, and tells whether the samples had to lose precision. A ".dcm" name (in any case) gets a
// derived DICOM instance of the picture's DICOM source (encode_derived_dicom), by the same safe
// path; a picture with no DICOM source is refused with unknown_format, and nothing is written.
//
// `source`, when given, is the reading of `picture.metadata->source` made when it was opened
// (Photo): whether it is a DICOM instance, and whether its lengths were found within it, are
// then taken from that reading rather than from the file again.
WriteReport write_picture_file(const std::filesystem::path& path, const SavedPicture& picture,
                               Overwrite overwrite = Overwrite::replace,
                               const BeforeRename& before_rename = {},
                               const Photo* source = nullptr);

}  // namespace nivelux
