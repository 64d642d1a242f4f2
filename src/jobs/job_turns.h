#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace nivelux {

// The order in which the window's jobs compute. A job takes its place in line when it starts,
// on the user-interface thread, and waits on its worker thread for its turn: at most `width`
// jobs compute at once, and they begin in the order they were started, so with one at a time
// they also finish in that order and the last one started shows last. Not a QThreadPool of
// `width` threads: the jobs run on detached threads (see run_job), which no pool may own.
// A pool of its own would wait out its running task when the window goes (see run_job).
class JobTurns : public std::enable_shared_from_this<JobTurns> {
public:
    explicit JobTurns(int width) : width_(width < 1 ? 1 : width) {}

    // One job's place in line. Its turn begins with wait() and ends with leave() or when the
    // place is destroyed; a place destroyed without waiting (a job that never ran) gives its
    // turn up, so those behind it are not held.
    class Place {
    public:
        Place(std::shared_ptr<JobTurns> turns, std::uint64_t ticket)
            : turns_(std::move(turns)), ticket_(ticket) {}
        ~Place() { leave(); }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        void wait();
        void leave();

    private:
        std::shared_ptr<JobTurns> turns_;
        std::uint64_t ticket_;
        bool waited_ = false;
        bool left_ = false;
    };

    std::shared_ptr<Place> join();

    // Jobs whose turn has begun and not yet ended.
    int computing() const;

private:
    void wait_for(std::uint64_t ticket);
    void end(std::uint64_t ticket, bool began);
    void skip_given_up();

    const int width_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ticket_ = 0;
    // The first ticket whose turn has not begun.
    std::uint64_t next_turn_ = 0;
    int computing_ = 0;
    // Tickets given up before their turn came.
    std::set<std::uint64_t> given_up_;
};

}  // namespace nivelux
