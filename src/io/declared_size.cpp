#include "io/declared_size.h"

#include <QImageReader>
#include <QString>

namespace nivelux {

std::optional<cv::Size> declared_image_size(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return std::nullopt;
    }
    return cv::Size(size.width(), size.height());
}

}  // namespace nivelux
