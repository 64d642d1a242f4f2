/*
 * Lays a centred grey label over the empty view, with the open shortcut written the platform's
 * way.
 */
#include "app/empty_view_hint.h"

#include <QKeySequence>
#include <QLabel>
#include <QVBoxLayout>

#include "view/image_canvas.h"

namespace nivelux {

QLabel* add_empty_view_hint(ImageCanvas& view) {
    auto* hint =
        new QLabel(QStringLiteral("Open a fundus photo with Upload, %1 or by dropping it here")
                       .arg(QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText)),
                   &view);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Built on the view, the layout becomes its own and resizes the label with it, so the view
    // must have no layout yet.
    auto* centre = new QVBoxLayout(&view);
    centre->addWidget(hint);
    return hint;
}

}  // namespace nivelux
