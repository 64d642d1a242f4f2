#pragma once

#include <QStatusBar>

namespace nivelux {

// The window's status bar, whose parts and messages start `kMargin` pixels from the window's
// left edge, as the toolbar and the view do, where QStatusBar puts them at 2 and 6.
class StatusBar : public QStatusBar {
    Q_OBJECT

public:
    static constexpr int kMargin = 10;
    // How long a message stays.
    static constexpr int kMessageMs = 5000;

    explicit StatusBar(QWidget* parent = nullptr);

    // Where a message is drawn: from the margin to the first part still in view.
    QRect message_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace nivelux
