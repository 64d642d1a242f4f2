#pragma once

#include <QLabel>
#include <QTimer>
#include <array>

namespace nivelux {

inline constexpr int SPINNER_FONT_SIZE = 40;
inline constexpr const char* SPINNER_COLOR = "red";

// The busy indicator: a label that shows the next glyph of a turning circle every 100 ms while
// it runs, and nothing while it is stopped.
class Spinner : public QLabel {
    Q_OBJECT

public:
    explicit Spinner(QWidget* parent = nullptr);

    void start_spinner();
    void stop_spinner();
    void _animate();

    const std::array<QString, 4> _frames{QStringLiteral("◐"), QStringLiteral("◓"),
                                         QStringLiteral("◑"), QStringLiteral("◒")};
    int _idx = 0;
    bool _running = false;

private:
    // The only pending tick: stopping cancels it and starting again restarts it, so a stop and
    // a start in quick succession never leave two tick chains running.
    QTimer tick_;
};

}  // namespace nivelux
