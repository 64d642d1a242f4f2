#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nivelux {

// Helper threads kept from one row pass to the next. A 512x512 photo takes about twenty passes,
// each a fraction of a millisecond, and starting a thread for every pass and core cost more than
// some of the passes themselves; kept helpers wait on a condition variable instead.
//
// A pass runs on the calling thread and on as many helpers as it asks for, never more than
// width() threads in all. Helpers start the first time a pass needs them and stay until the
// workers are destroyed, so an owner that runs many passes starts at most width() - 1 threads.
//
// One pass at a time: the owner's thread runs the passes (a task may not start another pass on
// the same workers). Give each thread that runs passes its own.
class RowWorkers {
public:
    explicit RowWorkers(int width);
    ~RowWorkers();
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    // The most threads a pass runs on, the caller's included: at least 1.
    int width() const { return width_; }
    // Between passes. Helpers beyond a narrower width stay idle, kept for a wider width again.
    void set_width(int width);
    // Helper threads started so far.
    int helpers_started() const;

    // Runs `task` on the calling thread and on up to threads - 1 helpers at once (threads is
    // taken within 1..width()), and returns once every helper that took it has returned. The task
    // takes shared work until none is left, so a helper that has not yet taken it when the
    // caller's own run returns no longer does. It must not throw.
    void run(int threads, const std::function<void()>& task);

private:
    void serve();

    int width_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void()>* task_ = nullptr;
    int unclaimed_ = 0;  // helpers still asked to take the current task
    int running_ = 0;    // helpers running it
    bool closing_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace nivelux
