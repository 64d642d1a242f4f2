/*
 * Builds a slider between two arrow buttons, with a label above it showing the current value.
 * Arrow buttons and arrow keys go through step(), which moves the slider, rewrites the label and
 * runs the command; the slider's release does the last two only, reading the value the slider
 * already has.
 */
#include "app/widgets/slider_with_side_arrows.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "app/widgets/stepped_slider.h"

namespace nivelux {

namespace {

QPushButton* arrow_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Sized to the arrow, not to the style's minimum width for text buttons.
    const int width = button->fontMetrics().horizontalAdvance(text) + 16;
    button->setFixedWidth(width);
    // The arrows never take the keyboard focus away from the view.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

QString slider_text(const QString& label, double value, int decimals) {
    return QStringLiteral("%1=%2").arg(label, QString::number(value, 'f', decimals));
}

void step(double delta, SteppedSlider* slider, const QString& label,
          const std::function<void()>& command) {
    const double from = slider->from();
    const double resolution = slider->resolution();
    double value = slider->get() + delta;
    // Snaps to the grid counted from the range's start: with from 0, resolution 0.05 and a value
    // of 0.42, 8.4 rounds to 8 and gives 0.40. The resolution must not be zero.
    value = from + std::nearbyint((value - from) / resolution) * resolution;
    // Clamping comes last because the grid may not meet the end: from 0 to 1 by 0.3, a step up
    // from 0.9 gives 1.2, then 1.
    value = std::clamp(value, from, slider->to());
    slider->set(value);
    slider->var->setText(slider_text(label, value));
    // Runs after the slider and label are updated, and also when the step was stopped at an end.
    command();
}

SliderWithArrows create_slider_with_side_arrows(QWidget* parent, const QString& label, double from,
                                                double to, double resolution, double initial,
                                                std::function<void()> command, int length) {
    auto* frame = new QFrame(parent);
    auto* grid = new QGridLayout(frame);
    // 2 px on each side of each arrow button.
    grid->setContentsMargins(2, 0, 2, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(0);

    auto* text = new QLabel(slider_text(label, initial), frame);
    text->setAlignment(Qt::AlignCenter);
    auto* down = arrow_button(QStringLiteral("↓"), frame);
    auto* slider = new SteppedSlider(from, to, resolution, frame);
    auto* up = arrow_button(QStringLiteral("↑"), frame);
    // step() and the release handler write through var, so it must be set before either can run.
    slider->var = text;
    slider->set(initial);
    slider->setMinimumWidth(length);
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    grid->addWidget(text, 0, 1);
    grid->addWidget(down, 1, 0);
    grid->addWidget(slider, 1, 1);
    grid->addWidget(up, 1, 2);

    // The handlers copy the label, the command and the resolution, since they outlive this call.
    QObject::connect(down, &QPushButton::clicked, slider,
                     [=] { step(-resolution, slider, label, command); });
    QObject::connect(up, &QPushButton::clicked, slider,
                     [=] { step(resolution, slider, label, command); });
    // An arrow key does what the arrow button on its side does.
    QObject::connect(slider, &SteppedSlider::step_key, slider,
                     [=](int direction) { step(direction * resolution, slider, label, command); });
    QObject::connect(slider, &SteppedSlider::released, slider, [=] {
        slider->var->setText(slider_text(label, slider->get()));
        command();
    });
    return {frame, slider};
}

}  // namespace nivelux
