#include "app/status_readout.h"

#include <QLabel>
#include <QStatusBar>

#include "app/shown_pictures.h"
#include "app/status_text.h"
#include "app/widgets/file_name_label.h"
#include "app/widgets/status_bar.h"
#include "view/image_canvas.h"

namespace nivelux {

StatusReadout::StatusReadout(QStatusBar& bar)
    : QObject(&bar),
      file_(new FileNameLabel(&bar)),
      version_(new QLabel(&bar)),
      zoom_(new QLabel(&bar)),
      pixel_(new QLabel(&bar)) {
    bar.addWidget(file_);
    bar.addWidget(version_, 1);
    bar.addPermanentWidget(pixel_);
    bar.addPermanentWidget(zoom_);
}

const QLabel* StatusReadout::file() const {
    return file_;
}

void StatusReadout::refresh(const ImageCanvas& canvas, const ShownPictures& shown) {
    const cv::Mat picture = canvas._get_current_image();
    if (picture.empty() || !shown.path) {
        return;
    }
    const QString details =
        picture_details(picture) +
        (shown.pictures().dicom ? dicom_details(*shown.pictures().dicom) : QString());
    file_->set_file(QString::fromStdString(shown.path->filename().string()), details,
                    QString::fromStdString(shown.path->string()));
    version_->setText(version_text(canvas.view_mode, shown.settings) +
                      (shown.pictures().incomplete ? incomplete_text() : QString()));
    zoom_->setText(zoom_text(canvas.zoom, canvas.devicePixelRatioF()));
    const std::optional<QPoint> at = canvas.pixel_under_pointer();
    pixel_->setText(at ? sample_text(*at, picture, shown.pictures().grey) : QString());
    // As wide as this picture's readout can be, so that the zoom beside it stays put as the
    // pointer moves, and no wider: the name before it keeps the rest.
    pixel_->setMinimumWidth(pixel_->fontMetrics().horizontalAdvance(
                                widest_sample_text(picture, shown.pictures().grey)) +
                            StatusBar::kMargin);
}

}  // namespace nivelux
