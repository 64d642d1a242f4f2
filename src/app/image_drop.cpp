/*
 * Filters a window's drag and drop events and turns an accepted drop into one call of the open
 * callback. Enter, move and drop pass the same check, and a drop's path is queued, so the callback
 * runs from the event loop once the drop event has returned.
 */
#include "app/image_drop.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace nivelux {

std::optional<std::filesystem::path> first_local_file(const QMimeData* data) {
    if (data == nullptr) {
        return std::nullopt;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return std::filesystem::path(url.toLocalFile().toStdString());
        }
    }
    return std::nullopt;
}

ImageDrop::ImageDrop(QWidget* window, std::function<bool()> accepting, Open open)
    : QObject(window), accepting_(std::move(accepting)), open_(std::move(open)) {
    // Without this, Qt would offer the window no drags for the filter to see.
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

std::optional<std::filesystem::path> ImageDrop::wanted(const QMimeData* data) const {
    if (!accepting_()) {
        return std::nullopt;
    }
    return first_local_file(data);
}

bool ImageDrop::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return QObject::eventFilter(watched, event);
    }
    // A drag enter is a drag move as well.
    auto* drop = static_cast<QDropEvent*>(event);
    const std::optional<std::filesystem::path> path = wanted(drop->mimeData());
    if (!path) {
        drop->ignore();
        // A refused event is consumed too, so the window's own handlers cannot accept it.
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) {
        QMetaObject::invokeMethod(
            this,
            [this, path = *path] {
                // Asked again, as the window may have become busy between the drop and this queued
                // call.
                if (accepting_()) {
                    open_(path);
                }
            },
            Qt::QueuedConnection);
    }
    return true;
}

}  // namespace nivelux
