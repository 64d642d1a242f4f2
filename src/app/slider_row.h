#pragma once

#include <functional>

class QFrame;
class QWidget;

namespace nivelux {

class SteppedSlider;

// The slider row's widgets: the frame and the p, q and K sliders in it.
struct SliderRow {
    QFrame* frame = nullptr;
    SteppedSlider* p = nullptr;
    SteppedSlider* q = nullptr;
    SteppedSlider* K = nullptr;
};

// Lays out the p, q and K sliders inside `parent`, each with its label, its arrows and their
// tooltips, in three columns of equal weight; a release or an arrow calls `command`.
SliderRow build_slider_row(QWidget* parent, const std::function<void()>& command);

}  // namespace nivelux
