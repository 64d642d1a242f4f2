#include "io/declared_size.h"

#include <algorithm>

#include "io/dicom/dicom_file.h"
#include "io/dicom/read_dicom.h"
#include "io/raster/raster_header.h"
#include "system/special_file.h"

namespace nivelux {

std::optional<cv::Size> declared_image_size(const std::filesystem::path& path) {
    if (!is_plain_file(path)) {
        return std::nullopt;
    }
    if (is_dicom_file(path)) {
        const std::optional<DicomHeader> header = read_dicom_header(path);
        if (!header) {
            return std::nullopt;
        }
        return cv::Size(header->columns, header->rows);
    }
    const std::optional<RasterHeader> header = read_raster_header(path);
    if (!header) {
        return std::nullopt;
    }
    return header->size;
}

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

std::optional<std::size_t> least_declared_peak_bytes(const std::filesystem::path& path,
                                                     PeakBytes peak) {
    if (!is_plain_file(path)) {
        return std::nullopt;
    }
    if (is_dicom_file(path)) {
        const std::optional<DicomHeader> header = read_dicom_header(path);
        if (!header) {
            return std::nullopt;
        }
        return least_dicom_peak_bytes(*header, peak);
    }
    const std::optional<cv::Size> size = declared_image_size(path);
    if (!size) {
        return std::nullopt;
    }
    return std::min(peak(size->height, size->width, 3, 1), peak(size->width, size->height, 3, 1));
}

}  // namespace nivelux
