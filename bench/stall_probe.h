#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

// Records the longest delay of a repeating timer on the user-interface thread beyond its
// interval: how long the thread was kept from its event loop.
class StallProbe {
public:
    static constexpr int INTERVAL_MS = 5;

    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(INTERVAL_MS);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worst_ms_ = std::max(worst_ms_, clock_.restart() - INTERVAL_MS);
        });
        clock_.start();
        timer_.start();
    }

    qint64 worst_ms() const { return worst_ms_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ms_ = 0;
};
