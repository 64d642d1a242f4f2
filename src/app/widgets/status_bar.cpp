#include "app/widgets/status_bar.h"

#include <QPainter>
#include <QStyleOption>

namespace nivelux {

namespace {

// QStatusBar's own inset of its parts and its gap before a permanent part.
constexpr int kLayoutInset = 2;

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setContentsMargins(kMargin - kLayoutInset, 0, 0, 0);
}

QRect StatusBar::message_rect() const {
    int right = width() - 12;
    // While a message shows only the permanent parts stay visible.
    for (const QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (part->isVisible() && !part->isWindow() && part->x() > kMargin) {
            right = std::min(right, part->x() - kLayoutInset);
        }
    }
    return {kMargin, 0, std::max(0, right - kMargin), height()};
}

// QStatusBar's drawing, with the message moved to the margin.
void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    const QString message = currentMessage();
    if (!message.isEmpty()) {
        painter.setPen(palette().windowText().color());
        painter.drawText(message_rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(message, Qt::ElideRight, message_rect().width()));
    }
}

}  // namespace nivelux
