#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nivelux {

// The cores a batch run's jobs share. A job takes cores for a photo before it decodes it and gives
// them back once the output is written, and runs the photo's row passes on as many threads as it
// holds cores, so the jobs' threads together never outnumber the cores: jobs beyond the cores
// wait instead of each starting a thread per core (slower, and their photos in flight cost
// memory besides). Requests are served in the order they came, so a job that asks for many cores
// is not passed over for ever by jobs asking for one.
class CoreAllotment {
public:
    explicit CoreAllotment(int cores);
    CoreAllotment(const CoreAllotment&) = delete;
    CoreAllotment& operator=(const CoreAllotment&) = delete;

    int cores() const { return cores_; }

    // Cores held until it is released or destroyed; an empty lease holds none.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        int count() const { return count_; }
        void release();

    private:
        friend class CoreAllotment;
        Lease(CoreAllotment* allotment, int count) : allotment_(allotment), count_(count) {}
        CoreAllotment* allotment_ = nullptr;
        int count_ = 0;
    };

    // Waits until `wanted` cores (taken within 1..cores()) are free and every earlier request
    // has been served, and hands them over.
    Lease take(int wanted);
    // Cores not held by any lease, and requests waiting.
    int free_cores() const;
    int waiting() const;

private:
    void give_back(int count);

    const int cores_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int free_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace nivelux
