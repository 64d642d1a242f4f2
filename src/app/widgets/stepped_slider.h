#pragma once

#include <QSlider>

class QLabel;

namespace nivelux {

// A horizontal slider whose values lie on the grid from, from + resolution, ... up to `to`.
// Inside it counts grid positions (0, 1, 2, ...), so a drag can only land on the grid.
//
// Two things differ from QSlider on purpose:
// - `released()` is emitted on every release of the left button that was pressed on the
//   slider: after a drag, after a click in the trough and after a plain click on the knob.
// - It keeps its own "inactive" state instead of QWidget's disabled one, because a disabled
//   widget gets no mouse events at all, and the release must still be reported. While inactive
//   it looks disabled and ignores drags; its owner may still move it with `set()`, and the
//   arrow keys still ask for their steps, so that a step asked for during a job is never lost.
// - The keys never move it by themselves, which would change the value without a release:
//   Left and Down ask for one grid step down, Right and Up for one step up (`step_key()`), and
//   its owner takes the step as its arrow buttons do. Every other key, Page Up, Page Down, Home
//   and End included, is left to the window.
// The wheel never moves it: that would change the value without a release.
class SteppedSlider : public QSlider {
    Q_OBJECT

public:
    SteppedSlider(double from, double to, double resolution, QWidget* parent = nullptr);

    double get() const;
    // Moves to the grid position nearest to `value`, within the range, active or not.
    void set(double value);

    void set_active(bool active);
    bool is_active() const { return active_; }

    double from() const { return from_; }
    double to() const { return to_; }
    double resolution() const { return resolution_; }

    // The label showing "name=value"; its owner rewrites it (it plays the label's text variable).
    QLabel* var = nullptr;

signals:
    void released();
    // -1 for Left or Down, +1 for Right or Up, active or not; the value is unchanged.
    void step_key(int direction);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double from_;
    double to_;
    double resolution_;
    bool active_ = true;
    bool left_pressed_ = false;
};

}  // namespace nivelux
