#include "io/image_file_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "io/dicom/dicom_file.h"
#include "io/dicom/write_dicom.h"
#include "io/photo.h"
#include "io/raster/extension_name.h"
#include "io/raster/picture_for_format.h"
#include "io/raster/tiff_strips.h"
#include "system/lower_case.h"
#include "system/temporary_file.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// OpenCV picks the format from the text after the last dot of the name.
std::string format_extension(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos ? std::string() : file_name.substr(dot);
}

bool knows_format(const std::string& extension) {
    if (extension.size() < 2) {
        return false;
    }
    try {
        return cv::haveImageWriter("image" + extension);
    } catch (const cv::Exception&) {
        return false;
    }
}

// OpenCV writes float colour TIFFs as LogLuv by default, which keeps about three decimal digits
// of each sample; any compression asked for explicitly makes it write the floats themselves.
std::vector<int> encoder_settings(const std::string& extension, int depth) {
    constexpr int TIFF_COMPRESSION_NONE = 1;  // libtiff's COMPRESSION_NONE
    const std::string format = lower_case(extension);
    if ((format == ".tif" || format == ".tiff") && (depth == CV_32F || depth == CV_64F)) {
        return {cv::IMWRITE_TIFF_COMPRESSION, TIFF_COMPRESSION_NONE};
    }
    return {};
}

// Encoding in memory rather than with cv::imwrite lets every write error (a full disk above all)
// be seen: some of OpenCV's file encoders ignore the results of their own writes.
bool encode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes) {
    const std::string format = lower_case_extension(extension);
    try {
        if (format == ".tif" || format == ".tiff") {
            if (std::optional<std::vector<uchar>> tiff = encode_tiff_strips(image)) {
                bytes = std::move(*tiff);
                return true;
            }
        }
        return cv::imencode(extension, image, bytes, encoder_settings(extension, image.depth()));
    } catch (const std::exception&) {  // cv::Exception, or std::bad_alloc for the buffer
        return false;
    }
}

WriteResult written_as(Placed placed) {
    switch (placed) {
        case Placed::placed:
            return WriteResult::written;
        case Placed::target_exists:
            return WriteResult::target_exists;
        case Placed::failed:
            break;
    }
    return WriteResult::failed;
}

// Only a picture of a DICOM instance can become one: the instance's patient, study and source
// are what a derived instance is made of.
bool has_dicom_source(const SavedPicture& picture, const Photo* source) {
    if (!picture.metadata) {
        return false;
    }
    return source != nullptr ? source->is_dicom() : has_dicom_source(*picture.metadata);
}

// The source's lengths need no second walk when its reading walked them and the file is still
// the one it read.
bool source_lengths_checked(const SavedPicture& picture, const Photo* photo) {
    return photo != nullptr && picture.metadata && photo->path() == picture.metadata->source &&
           photo->dicom_lengths_checked();
}

// The metadata to carry, with what the source's reading found of its kind.
SavedMetadata metadata_of(const SavedPicture& picture, const Photo* source) {
    SavedMetadata metadata = *picture.metadata;
    if (!metadata.dicom_source && source != nullptr) {
        metadata.dicom_source = source->is_dicom();
    }
    return metadata;
}

// The file's bytes as the format of `extension` holds the picture, with its metadata; nothing
// when the picture can't be encoded, with the reason in `report`.
std::optional<std::vector<uchar>> file_bytes(bool dicom, const std::string& extension,
                                             const SavedPicture& picture, const Photo* source,
                                             WriteReport& report) {
    if (dicom) {
        DerivedDicom derived =
            encode_derived_dicom(picture, source_lengths_checked(picture, source));
        if (derived.bytes.empty()) {
            report.reason = std::move(derived.refusal);
            return std::nullopt;
        }
        return std::move(derived.bytes);
    }
    const PictureForFormat fitted = picture_for_format(
        picture.image, extension, picture.grey_source, picture.eight_bit_allowed);
    if (fitted.fit == PictureForFormat::Fit::depth_not_held) {
        report.result = WriteResult::depth_not_held;
        return std::nullopt;
    }
    report.precision_reduced = fitted.fit == PictureForFormat::Fit::precision_reduced;
    report.reduced_to_8_bit = fitted.fit == PictureForFormat::Fit::reduced_to_8_bit;
    std::vector<uchar> bytes;
    if (!encode(extension, fitted.image, bytes)) {
        return std::nullopt;
    }
    if (picture.metadata) {
        report.metadata =
            add_photo_metadata(bytes, fitted.image.size(), metadata_of(picture, source));
    }
    return bytes;
}

struct WrittenAndNoted {
    bool written = false;
    bool noted = false;  // before_rename returned true, or there was none
};

// Above this many bytes, they are written on a thread of their own while the note before the
// rename (a batch's digest of them) is made, rather than one after the other.
constexpr std::size_t kBytesToNoteWhileWriting = std::size_t{8} << 20;

// The bytes written to the temporary file, and noted by before_rename: the two side by side for
// a large file.
WrittenAndNoted write_and_note(TemporaryFile& temporary, const std::vector<uchar>& bytes,
                               const BeforeRename& before_rename) {
    WrittenAndNoted done;
    std::optional<std::thread> writer;
    if (before_rename && bytes.size() >= kBytesToNoteWhileWriting) {
        try {
            writer.emplace(
                [&] { done.written = temporary.write_unsynced(bytes.data(), bytes.size()); });
        } catch (const std::system_error&) {
            // No thread to be had: one after the other, as for a small file.
        }
    }
    if (writer) {
        try {
            done.noted = before_rename(bytes);
        } catch (...) {
            writer->join();
            throw;
        }
        writer->join();
        return done;
    }
    done.written = temporary.write_unsynced(bytes.data(), bytes.size());
    done.noted = done.written && (!before_rename || before_rename(bytes));
    return done;
}

WriteReport write_image(const fs::path& path, const SavedPicture& picture, Overwrite overwrite,
                        const BeforeRename& before_rename, const Photo* source) {
    WriteReport report;
    const std::string extension = format_extension(path.filename().string());
    // Whether this is a DICOM save is the target's name alone.
    const bool dicom = is_dicom_name(path);
    if (dicom ? !has_dicom_source(picture, source) : !knows_format(extension)) {
        report.result = WriteResult::unknown_format;
        return report;
    }
    std::error_code error;
    if (overwrite == Overwrite::refuse && fs::exists(fs::symlink_status(path, error))) {
        report.result = WriteResult::target_exists;
        return report;
    }
    if (picture.image.empty()) {
        return report;
    }
    const std::optional<std::vector<uchar>> bytes =
        file_bytes(dicom, extension, picture, source, report);
    if (!bytes) {
        return report;
    }
    const fs::path target = overwrite == Overwrite::replace ? link_target(path) : path;
    TemporaryFile temporary(target, format_extension(target.filename().string()));
    if (!temporary.created() ||
        (overwrite == Overwrite::replace && !temporary.adopt_attributes_of(target))) {
        report.error = temporary.error() != 0 ? temporary.error() : errno;
        return report;
    }
    const WrittenAndNoted done = write_and_note(temporary, *bytes, before_rename);
    if (!done.written) {
        report.error = temporary.error() != 0 ? temporary.error() : errno;
        return report;
    }
    if (!done.noted) {
        report.rename_withheld = true;
        return report;
    }
    if (!temporary.finish()) {
        report.error = temporary.error();
        return report;
    }
    report.result = written_as(
        temporary.move_to(target, overwrite == Overwrite::replace ? Replace::yes : Replace::no));
    report.error = report.result == WriteResult::failed ? temporary.error() : 0;
    if (report.result == WriteResult::written) {
        const std::size_t kept = 1 + (dicom ? picture.further_frames.size() : 0);
        report.frames_left_out = picture.source_frames > kept ? picture.source_frames - kept : 0;
    }
    return report;
}

}  // namespace

WriteResult write_image_file(const fs::path& path, const cv::Mat& image, Overwrite overwrite) {
    return write_image(path, {image, false, std::nullopt, {}}, overwrite, {}, nullptr).result;
}

WriteResult write_image_file(const fs::path& path, const cv::Mat& image, Overwrite overwrite,
                             const SavedMetadata& metadata, MetadataOutcome* outcome,
                             const BeforeRename& before_rename) {
    const WriteReport report =
        write_image(path, {image, false, metadata, {}}, overwrite, before_rename, nullptr);
    if (outcome != nullptr) {
        *outcome = report.metadata;
    }
    return report.result;
}

WriteReport write_picture_file(const fs::path& path, const SavedPicture& picture,
                               Overwrite overwrite, const BeforeRename& before_rename,
                               const Photo* source) {
    return write_image(path, picture, overwrite, before_rename, source);
}

}  // namespace nivelux
