#pragma once

#include <map>

class QFrame;
class QPushButton;
class QWidget;

namespace nivelux {

class Spinner;

// The toolbar's widgets, for the window to give them their commands.
struct Toolbar {
    QFrame* frame = nullptr;
    QPushButton* upload = nullptr;
    QPushButton* save = nullptr;
    QPushButton* about = nullptr;
    Spinner* spinner = nullptr;
    // Clip limit → its button, for each of CLAHE_CLIPS; a checked button is the selected limit.
    std::map<double, QPushButton*> clahe_buttons;
};

// Lays out the toolbar inside `parent`: from the left Upload and Save, About in the middle of the
// spare width, then the spinner, the CLAHE buttons and their label. Nothing is connected yet.
Toolbar build_toolbar(QWidget* parent);

}  // namespace nivelux
