#include "app/shortcuts.h"

#include <QAction>
#include <QKeySequence>
#include <QPushButton>

#include "app/app.h"
#include "view/image_canvas.h"

namespace nivelux {

namespace {

QAction* add_action(App& app, const QList<QKeySequence>& keys) {
    auto* action = new QAction(&app);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    app.addAction(action);
    return action;
}

// The button's own click() does nothing while it is disabled, which is the rule for its
// shortcut as well.
void press_with(App& app, QPushButton* button, const QKeySequence& key) {
    QAction* action = add_action(app, {key});
    QObject::connect(action, &QAction::triggered, button, &QPushButton::click);
    button->setToolTip(
        QStringLiteral("%1 (%2)").arg(button->text(), key.toString(QKeySequence::NativeText)));
}

}  // namespace

void install_shortcuts(App& app) {
    press_with(app, app.btn_upload, QKeySequence(Qt::CTRL | Qt::Key_O));
    press_with(app, app.btn_save, QKeySequence(Qt::CTRL | Qt::Key_S));
    press_with(app, app.btn_about, QKeySequence(Qt::Key_F1));

    ImageCanvas* canvas = app.canvas;
    QObject::connect(add_action(app, {QKeySequence(Qt::Key_V)}), &QAction::triggered, canvas,
                     [canvas] { canvas->toggle_image(); });
    // Many layouts need Shift for "+"; the same key without it reads "=".
    QObject::connect(add_action(app, {QKeySequence(Qt::CTRL | Qt::Key_Plus),
                                      QKeySequence(Qt::CTRL | Qt::Key_Equal)}),
                     &QAction::triggered, canvas, [canvas] { canvas->zoom_step(true); });
    QObject::connect(add_action(app, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}), &QAction::triggered,
                     canvas, [canvas] { canvas->zoom_step(false); });
    QObject::connect(add_action(app, {QKeySequence(Qt::CTRL | Qt::Key_0)}), &QAction::triggered,
                     canvas, [canvas] { canvas->fit_to_view(); });
    QObject::connect(add_action(app, {QKeySequence(Qt::CTRL | Qt::Key_1)}), &QAction::triggered,
                     canvas, [canvas] { canvas->show_actual_size(); });
    // The sliders leave these keys to the window, and no other control takes them.
    QObject::connect(add_action(app, {QKeySequence(Qt::Key_PageDown)}), &QAction::triggered, &app,
                     [&app] { app.open_neighbour(1); });
    QObject::connect(add_action(app, {QKeySequence(Qt::Key_PageUp)}), &QAction::triggered, &app,
                     [&app] { app.open_neighbour(-1); });
    // As the window's close button: the program ends when its main window closes.
    QObject::connect(add_action(app, {QKeySequence(Qt::CTRL | Qt::Key_Q)}), &QAction::triggered,
                     &app, &App::close);
}

}  // namespace nivelux
