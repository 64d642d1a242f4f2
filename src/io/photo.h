#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "io/declared_size.h"
#include "io/dicom/read_dicom.h"
#include "io/read_image.h"

namespace nivelux {

// A photo's file as the program reads it, in the order a file gives itself away: whether it is a
// plain file at all, its signature (a ".dcm" name, or the DICM mark after the 128-byte
// preamble), then its header (the walk over a DICOM instance's elements, or the raster format's
// own header, read_raster_header), and only when asked its pixels. Every later question about
// the file (is it DICOM, is it too large, what memory will it take, does a derived instance
// have a source) is answered from what that one reading found, so the file is not opened again
// to ask it.
class Photo {
public:
    enum class Kind {
        raster,  // whatever OpenCV decodes; its format as its header tells
        dicom,   // a DICOM instance, by its name or its mark
    };

    // The plain-file check and the signature alone: what a folder walk needs to sort files.
    static Photo identify(const std::filesystem::path& path);
    // identify, then the header.
    static Photo read(const std::filesystem::path& path);
    // The header of a photo identified so far; a second call reads nothing.
    void read_header();

    const std::filesystem::path& path() const { return path_; }
    Kind kind() const { return kind_; }
    // A regular file (links followed), told without opening it. Anything else (missing, a
    // folder, a FIFO or device) has no header and decodes to nothing; failure_cause tells why.
    bool is_plain_file() const { return stamp_.has_value(); }
    bool is_dicom() const { return kind_ == Kind::dicom; }
    // ".jpg", ".png", ".tif"... as read_raster_header names a raster file's format, ".dcm" for
    // an instance; empty when the header gave none.
    const std::string& format() const { return format_; }

    // The size the header declares; nothing when it couldn't be read or the format is one whose
    // header isn't read here (the decoder then decides).
    std::optional<cv::Size> declared_size() const { return declared_size_; }
    // A DICOM instance's header, when it declares a picture.
    const std::optional<DicomHeader>& dicom_header() const { return dicom_header_; }
    // As least_declared_peak_bytes (declared_size.h) tells it, from this header.
    std::optional<std::size_t> least_declared_peak_bytes(PeakBytes peak) const;

    // The pixels, as decode_image (read_image.h) gives them; a DICOM instance's header is not
    // read again.
    DecodedImage decode() const;
    // Why decode() gave no picture, in the status bar's words (open_failure_cause); asked only
    // once it has failed.
    std::string failure_cause() const;

    // Whether the file is still the one that was read: same file, size and time of change. A
    // derived instance made long after the open checks its source's lengths again otherwise.
    bool unchanged_on_disk() const;
    // Whether a DICOM instance's lengths were all found within it on the way to its header, and
    // it is still the file that was read: GDCM may read it without their being walked again.
    bool dicom_lengths_checked() const;

private:
    explicit Photo(std::filesystem::path path) : path_(std::move(path)) {}

    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long changed_ns = 0;
    };
    static std::optional<Stamp> stamp_of(const std::filesystem::path& path);

    std::filesystem::path path_;
    Kind kind_ = Kind::raster;
    bool header_read_ = false;
    std::string format_;
    std::optional<cv::Size> declared_size_;
    std::optional<DicomHeader> dicom_header_;
    std::optional<Stamp> stamp_;
};

// A photo as the window shows it: its file as it was read (absent for a picture that came from
// no file) and its pictures as they were decoded. Shared, never modified, by the window and its
// jobs, so that the open's record travels whole from the worker that read it to the screen.
struct OpenedPhoto {
    std::optional<Photo> file;
    DecodedImage pictures;
};

}  // namespace nivelux
