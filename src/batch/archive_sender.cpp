#include "batch/archive_sender.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace nivelux {

namespace {

// An association left idle this long is released: archives end idle ones on their own, and a
// run whose photos each take longer gains nothing by keeping it.
constexpr std::chrono::seconds IDLE_RELEASE{10};

// For the tests alone: NIVELUX_TEST_SEND_TIMEOUT=N gives the archive N seconds for each step
// instead of the usual 30, so that a silent one costs a test seconds, not minutes.
DicomPeer with_timeout_for_tests(DicomPeer peer) {
    if (const char* seconds = std::getenv("NIVELUX_TEST_SEND_TIMEOUT")) {
        peer.timeout_seconds = std::max(1, std::atoi(seconds));
    }
    return peer;
}

}  // namespace

ArchiveSender::ArchiveSender(DicomPeer peer, Settle settle)
    : peer_(with_timeout_for_tests(std::move(peer))),
      settle_(std::move(settle)),
      session_(peer_),
      thread_([this] { run(); }) {}

ArchiveSender::~ArchiveSender() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ArchiveSender::send(FileResult result) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(result));
    }
    changed_.notify_all();
}

void ArchiveSender::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    session_.cancel();
    changed_.notify_all();
}

void ArchiveSender::run() {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, IDLE_RELEASE, [&] { return !waiting_.empty() || ending_; })) {
            lock.unlock();
            session_.close();
            continue;
        }
        if (waiting_.empty()) {
            break;  // ending, with nothing left to send
        }
        FileResult result = std::move(waiting_.front());
        waiting_.pop_front();
        const bool stopping = stopping_;
        lock.unlock();
        if (stopping) {
            settle(std::move(result), {"the run was stopped before it was sent"});
        } else if (!silence_.empty()) {
            settle(std::move(result), {silence_});
        } else {
            const StoreOutcome outcome = session_.store(result.output);
            if (outcome.silent) {
                silence_ = "not tried: the archive did not answer for an earlier output (" +
                           outcome.problem + ")";
            }
            settle(std::move(result), outcome);
        }
    }
    session_.close();
}

void ArchiveSender::settle(FileResult result, const StoreOutcome& outcome) {
    result.sent = outcome.problem.empty() ? "sent" : outcome.problem;
    if (!outcome.problem.empty()) {
        const std::string warning =
            "not sent to " + peer_.host + ":" + std::to_string(peer_.port) + ": " + outcome.problem;
        result.warning += (result.warning.empty() ? "" : "; ") + warning;
    }
    settle_(std::move(result));
}

}  // namespace nivelux
