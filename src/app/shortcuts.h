#pragma once

namespace nivelux {

class App;

// Gives the main window its keyboard shortcuts and names them in the buttons' tooltips:
// Ctrl+O Upload, Ctrl+S Save, F1 About, V the next version (the view's right button),
// Ctrl++ (or Ctrl+=) and Ctrl+- a wheel step in or out, Ctrl+0 fit to the view, Ctrl+1 one
// picture pixel per screen pixel, Page Down / Page Up the next / previous image file of the
// photo's folder, Ctrl+Q quit.
//
// A button's shortcut presses the button, so it does nothing while the button is disabled. None
// of them is a plain Space, Tab or Enter, which stay with the focused widget; V gives way to a
// widget that takes text.
void install_shortcuts(App& app);

}  // namespace nivelux
