/*
 * Turns a single table of keys into the window's working shortcuts. Each entry becomes an action
 * on the window; if its command has a button, the action clicks that button and the tooltip gains
 * the key, otherwise it runs a function bound to the canvas or the window. The buttons and the
 * canvas must exist before installation, since their pointers are read then.
 */
#include "app/shortcuts.h"

#include <QAction>
#include <QPushButton>
#include <functional>

#include "app/app.h"
#include "view/image_canvas.h"

namespace nivelux {

namespace {

QAction* add_action(App& app, const QList<QKeySequence>& keys) {
    auto* action = new QAction(&app);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    // An action's shortcut fires only once the action is added to a widget; being the window's
    // child is not enough.
    app.addAction(action);
    return action;
}

// The button's own click() does nothing while it is disabled, which is the rule for its
// shortcut as well.
void press_with(App& app, QPushButton* button, const QList<QKeySequence>& keys) {
    QAction* action = add_action(app, keys);
    QObject::connect(action, &QAction::triggered, button, &QPushButton::click);
    // Only the first sequence is shown, and front() needs a list that is not empty.
    button->setToolTip(QStringLiteral("%1 (%2)").arg(
        button->text(), keys.front().toString(QKeySequence::NativeText)));
}

QPushButton* button_for(App& app, WindowCommand command) {
    switch (command) {
        case WindowCommand::upload:
            return app.btn_upload;
        case WindowCommand::save:
            return app.btn_save;
        case WindowCommand::about:
            return app.btn_about;
        default:
            // Null sends install_shortcuts to act() instead, so a new command with a button needs
            // its case here.
            return nullptr;
    }
}

std::function<void()> act(App& app, WindowCommand command) {
    // The lambdas keep this pointer by value, so replacing app.canvas later would leave them on
    // the old one.
    ImageCanvas* canvas = app.canvas;
    switch (command) {
        case WindowCommand::next_version:
            return [canvas] { canvas->toggle_image(); };
        case WindowCommand::zoom_in:
            return [canvas] { canvas->zoom_step(true); };
        case WindowCommand::zoom_out:
            return [canvas] { canvas->zoom_step(false); };
        case WindowCommand::fit:
            return [canvas] { canvas->fit_to_view(); };
        case WindowCommand::actual_size:
            return [canvas] { canvas->show_actual_size(); };
        // The sliders leave these keys to the window, and no other control takes them.
        case WindowCommand::next_file:
            return [&app] { app.open_neighbour(1); };
        case WindowCommand::previous_file:
            return [&app] { app.open_neighbour(-1); };
        // As the window's close button: the program ends when its main window closes.
        case WindowCommand::quit:
            return [&app] { app.close(); };
        default:
            // Stands for the button commands, which install_shortcuts does not pass here; a
            // command added without a case would silently do nothing.
            return [] {};
    }
}

}  // namespace

const std::vector<WindowKey>& window_keys() {
    static const std::vector<WindowKey> keys = {
        {"Ctrl+O", WindowCommand::upload, {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {"Ctrl+S", WindowCommand::save, {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {"F1", WindowCommand::about, {QKeySequence(Qt::Key_F1)}},
        // Many layouts need Shift for "+"; the same key without it reads "=".
        {"Ctrl++",
         WindowCommand::zoom_in,
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}},
        {"Ctrl+-", WindowCommand::zoom_out, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}},
        {"V", WindowCommand::next_version, {QKeySequence(Qt::Key_V)}},
        {"Ctrl+0", WindowCommand::fit, {QKeySequence(Qt::CTRL | Qt::Key_0)}},
        {"Ctrl+1", WindowCommand::actual_size, {QKeySequence(Qt::CTRL | Qt::Key_1)}},
        {"Page Down", WindowCommand::next_file, {QKeySequence(Qt::Key_PageDown)}},
        {"Page Up", WindowCommand::previous_file, {QKeySequence(Qt::Key_PageUp)}},
        {"Ctrl+Q", WindowCommand::quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}},
    };
    return keys;
}

void install_shortcuts(App& app) {
    for (const WindowKey& key : window_keys()) {
        if (QPushButton* button = button_for(app, key.command)) {
            press_with(app, button, key.keys);
            continue;
        }
        // The window is the connection's context, so the function, which may hold a reference to
        // it, is not called after its destruction.
        QObject::connect(add_action(app, key.keys), &QAction::triggered, &app,
                         act(app, key.command));
    }
}

}  // namespace nivelux
