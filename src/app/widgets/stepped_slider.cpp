#include "app/widgets/stepped_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace nivelux {

namespace {

// Enough to absorb the rounding of from + n * resolution, far below any step of the sliders.
constexpr double kTolerance = 1e-9;
constexpr double kDecimalScale = 1e9;

// The step an arrow key asks for, 0 for any other key.
int key_direction(int key) {
    switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            return -1;
        case Qt::Key_Right:
        case Qt::Key_Up:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

SteppedSlider::SteppedSlider(double from, double to, double resolution, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), from_(from), to_(to), resolution_(resolution) {
    const int last = static_cast<int>(std::floor((to - from) / resolution + kTolerance));
    setRange(0, last);
    setSingleStep(1);
    // A click in the trough moves the knob one grid step toward the pointer.
    setPageStep(1);
    setTracking(true);
}

double SteppedSlider::get() const {
    // Rounded to nine decimals so that K's last position reads 0.1, not 0.09999999999999999.
    const double on_grid = from_ + value() * resolution_;
    return std::round(on_grid * kDecimalScale) / kDecimalScale;
}

void SteppedSlider::set(double value) {
    const double position = std::nearbyint((value - from_) / resolution_);
    setValue(static_cast<int>(std::clamp(position, 0.0, static_cast<double>(maximum()))));
}

void SteppedSlider::set_active(bool active) {
    if (active_ == active) {
        return;
    }
    active_ = active;
    if (!active_ && isSliderDown()) {
        setSliderDown(false);
    }
    update();
}

void SteppedSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        left_pressed_ = true;
    }
    if (!active_) {
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void SteppedSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!active_) {
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void SteppedSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (active_) {
        QSlider::mouseReleaseEvent(event);
    } else {
        event->accept();
    }
    if (event->button() == Qt::LeftButton && left_pressed_) {
        left_pressed_ = false;
        emit released();
    }
}

void SteppedSlider::keyPressEvent(QKeyEvent* event) {
    const int direction = key_direction(event->key());
    if (direction == 0) {
        event->ignore();
        return;
    }
    // Taken while inactive too: a key pressed during a restoration asks for a step as an arrow
    // button does, and must not be lost.
    event->accept();
    emit step_key(direction);
}

void SteppedSlider::wheelEvent(QWheelEvent* event) {
    // The wheel would move the knob without a release, leaving the label and the picture
    // behind the value; it scrolls nothing here.
    event->ignore();
}

void SteppedSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // initStyleOption leaves every part out; the groove and the knob are what a slider shows.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (!active_) {
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

}  // namespace nivelux
