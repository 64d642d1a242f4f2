/*
 * Reads a picture's size from its header through Qt and turns it into the smaller of two memory
 * estimates, one for each orientation.
 */
#include "io/declared_size.h"

#include <QImageReader>
#include <QString>

#include <algorithm>

namespace nivelux {

std::optional<cv::Size> declared_image_size(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return std::nullopt;
    }
    return cv::Size(size.width(), size.height());
}

std::optional<std::size_t> least_declared_peak_bytes(const std::filesystem::path& path,
                                                     PeakBytes peak) {
    const std::optional<cv::Size> size = declared_image_size(path);
    if (!size) {
        return std::nullopt;
    }
    // The peak function takes rows first: a declared 6000 x 4000 picture is tried as 4000 rows by
    // 6000 columns, then the other way round.
    return std::min(peak(size->height, size->width, 3, 1), peak(size->width, size->height, 3, 1));
}

}  // namespace nivelux
