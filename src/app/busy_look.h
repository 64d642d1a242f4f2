#pragma once

#include <QObject>
#include <array>

class QPushButton;

namespace nivelux {

class SteppedSlider;
class Spinner;

// The busy state as the window shows it: Upload, Save and the three sliders disabled while the
// spinner turns. About, the CLAHE buttons, the sliders' arrows and the view stay usable.
class BusyLook : public QObject {
    Q_OBJECT

public:
    // The widgets belong to the window, as this does (`parent`).
    BusyLook(QPushButton& upload, QPushButton& save, std::array<SteppedSlider*, 3> sliders,
             Spinner& spinner, QObject* parent);

    // Entering the state disables the controls before the spinner starts; leaving it stops the
    // spinner before they are enabled again.
    void show(bool busy);

private:
    void enable_controls(bool enabled);

    QPushButton& upload_;
    QPushButton& save_;
    std::array<SteppedSlider*, 3> sliders_;
    Spinner& spinner_;
};

}  // namespace nivelux
