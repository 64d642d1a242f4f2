#include "app/status_text.h"

#include <QRect>
#include <QStringList>
#include <cstdint>
#include <type_traits>

#include "app/widgets/slider_with_side_arrows.h"
#include "pipeline/sample_depth_name.h"

namespace nivelux {

namespace {

QString restoration_values_text(const EnhanceSettings& values) {
    // K has a third decimal here, as the slider's label after an open shows it.
    return QStringLiteral("%1 %2 %3")
        .arg(slider_text(QStringLiteral("p"), values.p), slider_text(QStringLiteral("q"), values.q),
             slider_text(QStringLiteral("K"), values.K, 3));
}

template <typename Sample>
QStringList samples_of(const cv::Mat& rgb, QPoint pixel) {
    const auto* samples = rgb.ptr<Sample>(pixel.y()) + pixel.x() * rgb.channels();
    QStringList texts;
    for (int channel = 0; channel < rgb.channels(); ++channel) {
        if constexpr (std::is_floating_point_v<Sample>) {
            texts << QString::number(samples[channel], 'f', 4);
        } else {
            texts << QString::number(samples[channel]);
        }
    }
    return texts;
}

QStringList samples_at(const cv::Mat& rgb, QPoint pixel) {
    switch (rgb.depth()) {
        case CV_8U:
            return samples_of<std::uint8_t>(rgb, pixel);
        case CV_16U:
            return samples_of<std::uint16_t>(rgb, pixel);
        case CV_32F:
            return samples_of<float>(rgb, pixel);
        case CV_64F:
            return samples_of<double>(rgb, pixel);
        default:
            return {};
    }
}

}  // namespace

QString version_text(ViewMode mode, const EnhanceSettings& shown) {
    switch (mode) {
        case ViewMode::original:
            return QStringLiteral("Source");
        case ViewMode::procesada:
            return QStringLiteral("Restored ") + restoration_values_text(shown);
        case ViewMode::clahe:
            return (shown.clahe_clip ? QStringLiteral("CLAHE %1 on restored ")
                                           .arg(QString::number(*shown.clahe_clip, 'f', 1))
                                     : QStringLiteral("CLAHE on restored ")) +
                   restoration_values_text(shown);
    }
    return {};
}

QString picture_text(const QString& file_name, const cv::Mat& picture) {
    return QStringLiteral("%1  %2 × %3, %4")
        .arg(file_name)
        .arg(picture.cols)
        .arg(picture.rows)
        .arg(QString::fromStdString(sample_depth_name(picture.depth())));
}

QString zoom_text(double zoom, double device_pixel_ratio) {
    return QStringLiteral("%1 %").arg(qRound(zoom * device_pixel_ratio * 100.0));
}

QString sample_text(QPoint pixel, const cv::Mat& rgb) {
    if (!QRect(0, 0, rgb.cols, rgb.rows).contains(pixel)) {
        return {};
    }
    const QStringList samples = samples_at(rgb, pixel);
    static const char* const kNames[] = {"R", "G", "B", "A"};
    QStringList named;
    for (int channel = 0; channel < samples.size() && channel < 4; ++channel) {
        named << QStringLiteral("%1=%2").arg(QLatin1String(kNames[channel]), samples[channel]);
    }
    return QStringLiteral("x=%1 y=%2  %3").arg(pixel.x()).arg(pixel.y()).arg(named.join(' '));
}

}  // namespace nivelux
