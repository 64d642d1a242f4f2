#pragma once

#include <QKeySequence>
#include <QList>
#include <vector>

namespace nivelux {

class App;

// What one of the window's keys does.
enum class WindowCommand {
    upload,
    save,
    about,
    next_version,
    zoom_in,
    zoom_out,
    fit,
    actual_size,
    next_file,
    previous_file,
    quit,
};

// One of the window's keys as the README's key table and the man page name it ("Ctrl+O",
// "Page Down"), with the sequences it stands for: the first is its own, the others what some
// keyboards type for it.
struct WindowKey {
    const char* name;
    WindowCommand command;
    QList<QKeySequence> keys;
};

// Every key install_shortcuts gives the window, in the order the documents list them.
const std::vector<WindowKey>& window_keys();

// Gives the main window its keyboard shortcuts (window_keys) and names them in the buttons'
// tooltips: Ctrl+O Upload, Ctrl+S Save, F1 About, V the next version (the view's right button),
// Ctrl++ (or Ctrl+=) and Ctrl+- a wheel step in or out, Ctrl+0 fit to the view, Ctrl+1 one
// picture pixel per screen pixel, Page Down / Page Up the next / previous image file of the
// photo's folder, Ctrl+Q quit.
//
// A button's shortcut presses the button, so it does nothing while the button is disabled. None
// of them is a plain Space, Tab or Enter, which stay with the focused widget; V gives way to a
// widget that takes text.
void install_shortcuts(App& app);

}  // namespace nivelux
