#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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

// The same delay for a thread of its own that does nothing but sleep, at the window's priority:
// what the machine alone makes any thread of the process wait, to set beside the window's.
class SleeperProbe {
public:
    SleeperProbe()
        : thread_([this] {
              QElapsedTimer clock;
              clock.start();
              while (!stop_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(StallProbe::INTERVAL_MS));
                  const qint64 late = clock.restart() - StallProbe::INTERVAL_MS;
                  worst_ms_ = std::max(worst_ms_.load(), late);
              }
          }) {}
    ~SleeperProbe() { stop(); }

    // Stops the thread and returns its worst delay.
    qint64 stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return worst_ms_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<qint64> worst_ms_{0};
    std::thread thread_;
};
