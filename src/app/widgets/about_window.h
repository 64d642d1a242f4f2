#pragma once

class QWidget;

namespace nivelux {

// Opens the About window: a fixed-size, non-modal top-level window owned by `main_window`
// (destroyed with it), centred over it. Every call opens another one; "OK" closes and deletes it.
// An open About window does not keep the program running once the main window is closed.
QWidget* open_about_window(QWidget* main_window);

// Division by two rounded toward minus infinity, so that a window wider than the one it is
// centred over lands symmetrically.
int floor_half(int value);

}  // namespace nivelux
