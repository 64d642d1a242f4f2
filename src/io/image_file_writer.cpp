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
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "io/dicom_file.h"
#include "io/extension_name.h"
#include "io/picture_for_format.h"
#include "io/tiff_strips.h"
#include "io/write_dicom.h"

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
    std::string format = extension;
    for (char& c : format) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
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

// Saving over a symbolic link replaces what it points to, as editors do, and leaves the link.
fs::path link_target(const fs::path& path) {
    constexpr int MAX_LINKS = 40;  // the kernel's own limit on a chain of links
    fs::path target = path;
    std::error_code error;
    for (int links = 0; links < MAX_LINKS && fs::is_symlink(fs::symlink_status(target, error));
         ++links) {
        const fs::path next = fs::read_symlink(target, error);
        if (error) {
            break;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// The temporary file lives beside the target, so that the final rename stays in one file
// system, and its hidden name keeps the target's extension. The name, ".nivelux-tmp-" and six
// letters or digits, is one that a later run can recognise as left by a run that was killed, and
// remove without touching anyone else's files.
class TemporaryFile {
public:
    TemporaryFile(const fs::path& target, const std::string& extension) {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> digit(0, 35);
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string tag(6, '0');
            for (char& c : tag) {
                const int d = digit(random);
                c = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            }
            path_ = target.parent_path() / (".nivelux-tmp-" + tag + extension);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error_ = fd_ < 0 ? errno : 0;
            if (fd_ < 0 && errno != EEXIST) {
                break;
            }
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool created() const { return fd_ >= 0; }
    // The errno of the step that failed last.
    int error() const { return error_; }

    // A file that replaces another must not be readable by more users than the one it replaces.
    // The owner goes first: changing it may clear mode bits.
    bool adopt_attributes_of(const fs::path& replaced) {
        struct stat old {};
        if (::stat(replaced.c_str(), &old) != 0) {
            return true;  // nothing there yet
        }
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Neither owner nor group may be given away: the new file stays the process's.
        }
        return ::fchmod(fd_, old.st_mode & 07777) == 0;
    }

    // The bytes go to the file, and the disk starts taking them at once, so that whatever the
    // caller does before finish() (the digest and the note of a batch's output) runs while the
    // disk writes.
    bool write_all(const std::vector<uchar>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        // Only a start: finish() waits for the data. A file system without it loses nothing.
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        return true;
    }

    // The data must be on disk before the rename makes it the target, or a crash could leave an
    // empty file under the final name.
    bool finish() {
        const bool synced = ::fsync(fd_) == 0;
        error_ = synced ? 0 : errno;
        const bool closed = ::close(fd_) == 0;
        error_ = error_ != 0 || closed ? error_ : errno;
        fd_ = -1;
        return synced && closed;
    }

    WriteResult move_to(const fs::path& target, Overwrite overwrite) {
        if (overwrite == Overwrite::replace) {
            if (::rename(path_.c_str(), target.c_str()) != 0) {
                error_ = errno;
                return WriteResult::failed;
            }
            committed_ = true;
            return WriteResult::written;
        }
        return move_without_replacing(target);
    }

private:
    WriteResult move_without_replacing(const fs::path& target) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            committed_ = true;
            return WriteResult::written;
        }
        error_ = errno;
        if (errno == EEXIST) {
            return WriteResult::target_exists;
        }
        // Some file systems lack RENAME_NOREPLACE; a hard link gives the same guarantee there.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            return WriteResult::failed;
        }
        if (::link(path_.c_str(), target.c_str()) != 0) {
            error_ = errno;
            return errno == EEXIST ? WriteResult::target_exists : WriteResult::failed;
        }
        return WriteResult::written;  // the destructor removes the temporary name
    }

    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

bool names_dicom(const std::string& extension) {
    return lower_case_extension(extension) == ".dcm";
}

// Only a picture of a DICOM instance can become one: the instance's patient, study and source
// are what a derived instance is made of.
bool has_dicom_source(const SavedPicture& picture) {
    return picture.metadata && !picture.metadata->source.empty() &&
           is_dicom_file(picture.metadata->source);
}

// The file's bytes as the format of `extension` holds the picture, with its metadata; nothing
// when the picture can't be encoded, with the reason in `report`.
std::optional<std::vector<uchar>> file_bytes(const std::string& extension,
                                             const SavedPicture& picture, WriteReport& report) {
    if (names_dicom(extension)) {
        DerivedDicom derived = encode_derived_dicom(picture);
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
        report.metadata = add_photo_metadata(bytes, fitted.image.size(), *picture.metadata);
    }
    return bytes;
}

WriteReport write_image(const fs::path& path, const SavedPicture& picture, Overwrite overwrite,
                        const BeforeRename& before_rename) {
    WriteReport report;
    const std::string extension = format_extension(path.filename().string());
    if (names_dicom(extension) ? !has_dicom_source(picture) : !knows_format(extension)) {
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
    const std::optional<std::vector<uchar>> bytes = file_bytes(extension, picture, report);
    if (!bytes) {
        return report;
    }
    const fs::path target = overwrite == Overwrite::replace ? link_target(path) : path;
    TemporaryFile temporary(target, format_extension(target.filename().string()));
    if (!temporary.created() ||
        (overwrite == Overwrite::replace && !temporary.adopt_attributes_of(target)) ||
        !temporary.write_all(*bytes)) {
        report.error = temporary.error() != 0 ? temporary.error() : errno;
        return report;
    }
    if (before_rename && !before_rename(*bytes)) {
        report.rename_withheld = true;
        return report;
    }
    if (!temporary.finish()) {
        report.error = temporary.error();
        return report;
    }
    report.result = temporary.move_to(target, overwrite);
    report.error = report.result == WriteResult::failed ? temporary.error() : 0;
    if (report.result == WriteResult::written) {
        const std::size_t kept = 1 + (names_dicom(extension) ? picture.further_frames.size() : 0);
        report.frames_left_out = picture.source_frames > kept ? picture.source_frames - kept : 0;
    }
    return report;
}

}  // namespace

WriteResult write_image_file(const fs::path& path, const cv::Mat& image, Overwrite overwrite) {
    return write_image(path, {image, false, std::nullopt, {}}, overwrite, {}).result;
}

WriteResult write_image_file(const fs::path& path, const cv::Mat& image, Overwrite overwrite,
                             const SavedMetadata& metadata, MetadataOutcome* outcome,
                             const BeforeRename& before_rename) {
    const WriteReport report =
        write_image(path, {image, false, metadata, {}}, overwrite, before_rename);
    if (outcome != nullptr) {
        *outcome = report.metadata;
    }
    return report.result;
}

WriteReport write_picture_file(const fs::path& path, const SavedPicture& picture,
                               Overwrite overwrite, const BeforeRename& before_rename) {
    return write_image(path, picture, overwrite, before_rename);
}

}  // namespace nivelux
