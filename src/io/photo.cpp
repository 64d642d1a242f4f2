#include "io/photo.h"

#include <sys/stat.h>

#include <algorithm>

#include "io/dicom/dicom_file.h"
#include "io/open_failure.h"
#include "io/raster/raster_header.h"

namespace nivelux {

namespace fs = std::filesystem;

namespace {

// A DICOM instance's frames are all decoded at once, at the depth they are stored in, and stay
// beside the one being enhanced; no quarter turn is ever applied to them.
std::size_t least_dicom_peak_bytes(const DicomHeader& header, PeakBytes peak) {
    const int bytes = header.bits_allocated > 8 ? 2 : 1;
    const std::size_t frame_bytes =
        static_cast<std::size_t>(header.rows) * header.columns * 3 * bytes;
    return peak(header.rows, header.columns, 3, bytes) +
           frame_bytes * static_cast<std::size_t>(header.frames - 1);
}

}  // namespace

std::optional<Photo::Stamp> Photo::stamp_of(const fs::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return std::nullopt;
    }
    constexpr long long NS_PER_SECOND = 1000000000LL;
    return Stamp{
        facts.st_dev, facts.st_ino, facts.st_size,
        static_cast<long long>(facts.st_mtim.tv_sec) * NS_PER_SECOND + facts.st_mtim.tv_nsec};
}

Photo Photo::identify(const fs::path& path) {
    Photo photo(path);
    // Told from its type without opening it: opening a FIFO waits for a writer.
    photo.stamp_ = stamp_of(path);
    // The name first: a ".dcm" file is read as DICOM without looking for the mark.
    const bool dicom = is_dicom_name(path) || (photo.stamp_ && has_dicom_preamble(path));
    photo.kind_ = dicom ? Kind::dicom : Kind::raster;
    return photo;
}

Photo Photo::read(const fs::path& path) {
    Photo photo = identify(path);
    photo.read_header();
    return photo;
}

void Photo::read_header() {
    if (header_read_) {
        return;
    }
    header_read_ = true;
    if (!is_plain_file()) {
        return;
    }
    switch (kind_) {
        case Kind::dicom:
            format_ = ".dcm";
            dicom_header_ = read_dicom_header(path_);
            if (dicom_header_) {
                declared_size_ = cv::Size(dicom_header_->columns, dicom_header_->rows);
            }
            return;
        case Kind::raster:
            if (const std::optional<RasterHeader> header = read_raster_header(path_)) {
                format_ = header->format;
                declared_size_ = header->size;
            }
            return;
    }
}

std::optional<std::size_t> Photo::least_declared_peak_bytes(PeakBytes peak) const {
    if (dicom_header_) {
        return least_dicom_peak_bytes(*dicom_header_, peak);
    }
    if (is_dicom() || !declared_size_) {
        return std::nullopt;
    }
    const cv::Size size = *declared_size_;
    return std::min(peak(size.height, size.width, 3, 1), peak(size.width, size.height, 3, 1));
}

DecodedImage Photo::decode() const {
    if (!is_plain_file()) {
        return {};
    }
    switch (kind_) {
        case Kind::dicom:
            if (!header_read_) {
                return decode_dicom(path_);
            }
            if (!dicom_header_) {
                return {};
            }
            // A file changed since its header was read is read afresh, its lengths checked again.
            return unchanged_on_disk() ? decode_dicom(path_, *dicom_header_) : decode_dicom(path_);
        case Kind::raster:
            return decode_raster(path_);
    }
    return {};
}

std::string Photo::failure_cause() const {
    return open_failure_cause(path_);
}

bool Photo::unchanged_on_disk() const {
    const std::optional<Stamp> now = stamp_of(path_);
    return stamp_ && now && now->device == stamp_->device && now->inode == stamp_->inode &&
           now->size == stamp_->size && now->changed_ns == stamp_->changed_ns;
}

bool Photo::dicom_lengths_checked() const {
    return dicom_header_ && dicom_header_->lengths_checked && unchanged_on_disk();
}

}  // namespace nivelux
