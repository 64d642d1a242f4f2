/*
 * Switches the window's two buttons, three sliders and spinner between busy and idle, with one
 * helper for both directions so that the same controls come back as were disabled.
 */
#include "app/busy_look.h"

#include <QPushButton>

#include "app/widgets/spinner.h"
#include "app/widgets/stepped_slider.h"

namespace nivelux {

BusyLook::BusyLook(QPushButton& upload, QPushButton& save, std::array<SteppedSlider*, 3> sliders,
                   Spinner& spinner, QObject* parent)
    : QObject(parent), upload_(upload), save_(save), sliders_(sliders), spinner_(spinner) {}

void BusyLook::show(bool busy) {
    if (busy) {
        enable_controls(false);
        spinner_.start_spinner();
        return;
    }
    spinner_.stop_spinner();
    enable_controls(true);
}

void BusyLook::enable_controls(bool enabled) {
    upload_.setEnabled(enabled);
    save_.setEnabled(enabled);
    // The pointers are used unchecked: all three must be set and outlive this object.
    for (SteppedSlider* slider : sliders_) {
        slider->set_active(enabled);
    }
}

}  // namespace nivelux
