/*
 * Hands out turns by ticket under one mutex. Joining takes the next number, waiting blocks until
 * that number is next and fewer than the allowed jobs compute, and ending frees the slot or gives
 * up an unused ticket. A place's two flags make repeated waits and leaves harmless.
 */
#include "jobs/job_turns.h"

namespace nivelux {

void JobTurns::Place::wait() {
    if (waited_ || left_) {
        return;
    }
    turns_->wait_for(ticket_);
    waited_ = true;
}

void JobTurns::Place::leave() {
    if (left_) {
        return;
    }
    left_ = true;
    turns_->end(ticket_, waited_);
}

std::shared_ptr<JobTurns::Place> JobTurns::join() {
    std::lock_guard lock(mutex_);
    return std::make_shared<Place>(shared_from_this(), next_ticket_++);
}

int JobTurns::computing() const {
    std::lock_guard lock(mutex_);
    return computing_;
}

void JobTurns::wait_for(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ticket == next_turn_ && computing_ < width_; });
    ++computing_;
    ++next_turn_;
    skip_given_up();
    lock.unlock();
    // The next in line may begin beside this one when the width allows.
    changed_.notify_all();
}

void JobTurns::end(std::uint64_t ticket, bool began) {
    {
        std::lock_guard lock(mutex_);
        if (began) {
            --computing_;
        } else if (ticket == next_turn_) {
            ++next_turn_;
            skip_given_up();
        } else {
            // Earlier tickets must still begin, so this one is only noted: with next_turn_ at 3, a
            // given-up 5 stays in the set until 3 and 4 have passed.
            given_up_.insert(ticket);
        }
    }
    changed_.notify_all();
}

// The caller must hold mutex_. The set is sorted, so checking its first ticket is enough to pass a
// whole run of them.
void JobTurns::skip_given_up() {
    while (!given_up_.empty() && *given_up_.begin() == next_turn_) {
        given_up_.erase(given_up_.begin());
        ++next_turn_;
    }
}

}  // namespace nivelux
