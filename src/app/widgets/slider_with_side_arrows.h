#pragma once

#include <QString>
#include <functional>

class QFrame;
class QWidget;

namespace nivelux {

class SteppedSlider;

struct SliderWithArrows {
    QFrame* frame;
    SteppedSlider* slider;
};

// Builds, inside `parent`, a frame holding the label "name=value" above a stepped slider that
// has a "↓" button on its left and a "↑" button on its right. The arrows, and the arrow keys on
// the slider (Left and Down as "↓", Right and Up as "↑"), step the value by one
// `resolution`, and a release of the mouse on the slider takes its value; each rewrites the label
// with two decimals and then calls `command`. Dragging and setting the value from code do neither.
SliderWithArrows create_slider_with_side_arrows(QWidget* parent, const QString& label, double from,
                                                double to, double resolution, double initial,
                                                std::function<void()> command, int length = 150);

// The arrows' action: moves the slider by `delta`, rounded to the grid (ties to even) and kept
// within the range, writes the stepped value into the label and calls `command`. It does so
// while the slider is inactive too (a job running), so that each press steps once from what the
// label shows and the command always reads the value the label names.
void step(double delta, SteppedSlider* slider, const QString& label,
          const std::function<void()>& command);

// Two decimals, as the arrows and the release write it: "p=0.34".
QString slider_text(const QString& label, double value, int decimals = 2);

}  // namespace nivelux
