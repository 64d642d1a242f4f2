#include "app/status_text.h"

#include <QRect>
#include <QStringList>
#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include "pipeline/sample_depth_name.h"
#include "pipeline/setting_text.h"

namespace nivelux {

namespace {

// At the settings table's decimals, as the sliders' labels read after an open and as the saved
// files' records and a derived instance's descriptions give them.
QString restoration_values_text(const EnhanceSettings& values) {
    return QString::fromStdString(restoration_text(values));
}

template <typename Sample>
QStringList samples_of(const cv::Mat& rgb, QPoint pixel) {
    // Channels are interleaved, so pixel x=2 of a three-channel picture starts 6 samples into its
    // row. Sample must match the matrix's depth and the pixel must lie inside: samples_at sees to
    // the first, sample_text to the second.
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
            // No samples for another depth: sample_text then gives the position alone.
            return {};
    }
}

// The same folder however it is written: "t16/", "a/../t16" and a link to it name the folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // The error_code form returns false instead of throwing when the paths cannot be examined, and
    // the comparison of the written paths then decides.
    if (std::filesystem::equivalent(a, b, error)) {
        return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// The folder's last component, "t16" for "/data/t16/" as for "/data/t16".
std::string folder_name(const std::filesystem::path& folder) {
    const std::filesystem::path normal = folder.lexically_normal();
    const std::filesystem::path last =
        normal.has_filename() ? normal.filename() : normal.parent_path().filename();
    // The root has no last component, so "/" is given whole.
    return last.empty() ? normal.string() : last.string();
}

}  // namespace

QString version_text(ViewMode mode, const EnhanceSettings& shown) {
    switch (mode) {
        case ViewMode::original:
            return QStringLiteral("Source");
        case ViewMode::procesada:
            return QStringLiteral("Restored ") + restoration_values_text(shown);
        case ViewMode::clahe:
            return (shown.clahe_clip
                        ? QStringLiteral("CLAHE %1 on restored ")
                              .arg(QString::fromStdString(clahe_clip_text(*shown.clahe_clip)))
                        : QStringLiteral("CLAHE on restored ")) +
                   restoration_values_text(shown);
    }
    return {};
}

QString picture_text(const QString& file_name, const cv::Mat& picture) {
    return file_name + picture_details(picture);
}

QString picture_details(const cv::Mat& picture) {
    return QStringLiteral("  %1 × %2, %3")
        .arg(picture.cols)
        .arg(picture.rows)
        .arg(QString::fromStdString(sample_depth_name(picture.depth())));
}

QString dicom_details(const DicomFacts& facts) {
    QStringList parts;
    if (facts.frames > 1) {
        // The view shows a multi-frame instance's first frame.
        parts << QStringLiteral("frame 1 of %1").arg(facts.frames);
    }
    for (const std::string& fact : {facts.laterality, facts.acquisition_date}) {
        if (!fact.empty()) {
            parts << QString::fromStdString(fact);
        }
    }
    return parts.isEmpty() ? QString() : QStringLiteral(", ") + parts.join(QStringLiteral(", "));
}

QString zoom_text(double zoom, double device_pixel_ratio) {
    // At zoom 0.5 on a screen of ratio 2, one picture pixel covers one device pixel: 0.5 * 2 * 100
    // gives "100 %".
    return QStringLiteral("%1 %").arg(qRound(zoom * device_pixel_ratio * 100.0));
}

QString sample_text(QPoint pixel, const cv::Mat& rgb, bool grey) {
    // Valid positions run to cols - 1 and rows - 1; this guard is what lets samples_of index
    // without checking, and an empty picture contains no pixel.
    if (!QRect(0, 0, rgb.cols, rgb.rows).contains(pixel)) {
        return {};
    }
    const QStringList samples = samples_at(rgb, pixel);
    static const char* const kColour[] = {"R", "G", "B", "A"};
    // A grey file's three channels are one value widened: only the first of them, and alpha.
    static const char* const kGrey[] = {"v", nullptr, nullptr, "A"};
    const char* const* names = grey ? kGrey : kColour;
    QStringList named;
    // The limit of 4 keeps the index inside the name tables; a null name skips the repeated
    // channels of a grey file.
    for (int channel = 0; channel < samples.size() && channel < 4; ++channel) {
        if (names[channel] != nullptr) {
            named << QStringLiteral("%1=%2").arg(QLatin1String(names[channel]), samples[channel]);
        }
    }
    return QStringLiteral("x=%1 y=%2  %3").arg(pixel.x()).arg(pixel.y()).arg(named.join(' '));
}

QString widest_sample_text(const cv::Mat& rgb, bool grey) {
    cv::Mat probe(1, 1, rgb.type());
    const int depth = rgb.depth();
    probe.setTo(cv::Scalar::all(depth == CV_8U    ? 255.0
                                : depth == CV_16U ? 65535.0
                                : depth == CV_8S  ? -128.0
                                : depth == CV_16S ? -32768.0
                                                  : -8.8888));
    const QString samples = sample_text(QPoint(0, 0), probe, grey).section(QStringLiteral("  "), 1);
    const auto zeros = [](int largest) {
        return QString(QString::number(std::max(largest, 0)).size(), QLatin1Char('0'));
    };
    return QStringLiteral("x=%1 y=%2  %3").arg(zeros(rgb.cols - 1), zeros(rgb.rows - 1), samples);
}

QString step_text(int steps, bool photo_found, int passed_over) {
    QStringList parts;
    if (passed_over > 0) {
        parts
            << (passed_over == 1
                    ? QStringLiteral("Passed over 1 picture saved by Nivelux")
                    : QStringLiteral("Passed over %1 pictures saved by Nivelux").arg(passed_over));
    }
    if (!photo_found) {
        parts << (steps > 0 ? QStringLiteral("this is the last photo in the folder")
                            : QStringLiteral("this is the first photo in the folder"));
    }
    QString text = parts.join(QStringLiteral("; "));
    // Nothing passed over and a photo found leaves the text empty, with no first letter to raise.
    // Otherwise whichever part comes first gets the capital: "This is the last photo in the
    // folder".
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

QString saved_text(const std::filesystem::path& saved, const std::filesystem::path& photo_folder,
                   bool precision_reduced, std::size_t frames_left_out, bool source_version,
                   bool reduced_to_8_bit) {
    QString text = (source_version ? QStringLiteral("Saved the source version as %1")
                                   : QStringLiteral("Saved as %1"))
                       .arg(QString::fromStdString(saved.filename().string()));
    const std::filesystem::path folder = saved.parent_path();
    if (!same_folder(folder, photo_folder)) {
        text += QStringLiteral(" in …/%1").arg(QString::fromStdString(folder_name(folder)));
    }
    if (precision_reduced) {
        text += QStringLiteral(", its 64-bit float samples reduced to 32-bit float");
    }
    if (reduced_to_8_bit) {
        text += QStringLiteral(", its 16-bit samples reduced to 8-bit, the most %1 files hold")
                    .arg(QString::fromStdString(saved.extension().string()));
    }
    if (frames_left_out > 0) {
        text += QStringLiteral(", frame 1 of %1 only")
                    .arg(static_cast<qulonglong>(frames_left_out + 1));
    }
    return text;
}

QString incomplete_text() {
    return QStringLiteral(" — incomplete: the file is damaged or cut short");
}

}  // namespace nivelux
