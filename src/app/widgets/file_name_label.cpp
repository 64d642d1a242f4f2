#include "app/widgets/file_name_label.h"

#include <QResizeEvent>

#include "app/widgets/elided_name.h"

namespace nivelux {

namespace {

// Advances of a whole text and of its parts differ by a pixel here and there (kerning, rounding).
constexpr int kSlack = 4;

}  // namespace

FileNameLabel::FileNameLabel(QWidget* parent) : QLabel(parent) {}

void FileNameLabel::set_file(const QString& name, const QString& details, const QString& path) {
    name_ = name;
    details_ = details;
    setToolTip(path);
    // The whole text until the layout has given the label its new width: the fit is queued
    // behind the layout's own request.
    setText(name_ + details_);
    updateGeometry();
    QMetaObject::invokeMethod(this, &FileNameLabel::fit, Qt::QueuedConnection);
}

int FileNameLabel::text_width(const QString& text) const {
    const QMargins margins = contentsMargins();
    return fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + 2 * margin() +
           kSlack;
}

QSize FileNameLabel::sizeHint() const {
    return {text_width(name_ + details_), QLabel::sizeHint().height()};
}

QSize FileNameLabel::minimumSizeHint() const {
    return {text_width(QStringLiteral("…") + details_), QLabel::minimumSizeHint().height()};
}

void FileNameLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void FileNameLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    fit();
}

// A hidden label (a message in the status bar covers it) is laid out again only once shown: till
// then its width is an old name's, and it holds the whole text.
void FileNameLabel::fit() {
    if (!isVisible()) {
        setText(name_ + details_);
        return;
    }
    setText(
        elided_name_text(name_, details_, fontMetrics(), contentsRect().width() - 2 * margin()));
}

}  // namespace nivelux
