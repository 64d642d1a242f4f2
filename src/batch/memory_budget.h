#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace nivelux {

// Bytes one file costs at its peak while it is enhanced and saved: the decoded image, the
// transform plane and filter, the result and its encoded file.
std::size_t enhancement_peak_bytes(int rows, int cols, int channels);

// Memory the machine (or the control group the program runs in) can still give, in bytes;
// 0 when it can't be told.
std::size_t available_memory_bytes();

// Memory in flight across the workers. A request larger than the whole budget is still served,
// alone, so that one huge photo can't stall the run.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : limit_(bytes) {}

    // Waits until `bytes` fit beside what is in use. Returns false, without taking anything,
    // once cancel() has been called.
    bool acquire(std::size_t bytes);
    void release(std::size_t bytes);
    void cancel();

    std::size_t in_use() const;

private:
    const std::size_t limit_;
    std::size_t in_use_ = 0;
    bool cancelled_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace nivelux
