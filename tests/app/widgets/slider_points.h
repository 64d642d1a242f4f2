#pragma once

#include <QPoint>
#include <QRect>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace nivelux {

// Where the style draws the knob of a horizontal slider, in the slider's coordinates.
inline QRect knob_rect(const QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                           slider);
}

inline QPoint knob_centre(const QSlider* slider) {
    return knob_rect(slider).center();
}

// A point of the trough two pixels inside the right end, away from a knob on the left half.
inline QPoint trough_right_end(const QSlider* slider) {
    return {slider->width() - 3, slider->height() / 2};
}

}  // namespace nivelux
