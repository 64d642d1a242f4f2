#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace nivelux {

// Bytes one file costs at its peak while it is enhanced and saved: the transform plane and
// filter, and the decoded image, the result and its encoded file at the image's own sample size
// (1 for 8-bit samples up to 8 for doubles).
std::size_t enhancement_peak_bytes(int rows, int cols, int channels, int bytes_per_sample);

// Bytes the window's restoration job holds at its peak: the restoration itself and the view's
// three-channel copies of the source and the result, at the image's own sample size.
std::size_t restoration_job_peak_bytes(int rows, int cols, int channels, int bytes_per_sample);

// Bytes the window's CLAHE job holds at its peak on a three-channel picture: its copy, the Lab
// planes (8-bit for 8-bit pictures, float for deeper ones), the result and the view's copy of it.
std::size_t clahe_job_peak_bytes(int rows, int cols, int bytes_per_sample);

// Bytes a save of a picture of `channels` (1 to 4) holds at its peak beside the picture itself:
// a copy of it laid out row after row, its colour form (a grey one widened to three channels),
// the form its format's encoder takes, and the encoded file with the encoder's previous buffer.
std::size_t save_peak_bytes(int rows, int cols, int channels, int bytes_per_sample);

// A budget for one program: three quarters of what is available, leaving the rest to the
// machine, or a fixed 2 GiB when availability can't be told.
std::size_t default_memory_budget_bytes();

// Memory in flight across the workers. A request larger than the whole budget is still served,
// alone, so that one huge photo can't stall the run; callers that would rather refuse it ask
// fits_alone() first.
class MemoryBudget {
public:
    // A fixed limit.
    explicit MemoryBudget(std::size_t bytes);
    // A limit that follows the machine: what the budget has handed out plus `share()`, read
    // whenever it is asked (default_memory_budget_bytes reads three quarters of what is
    // available now). Memory the machine frees or fills later moves it; a waiter looks again
    // every so often, as nothing tells it of memory freed elsewhere.
    explicit MemoryBudget(std::function<std::size_t()> share);

    // Waits until `bytes` fit beside what is in use. Returns false, without taking anything,
    // once cancel() has been called.
    bool acquire(std::size_t bytes);
    void release(std::size_t bytes);
    void cancel();

    std::size_t in_use() const;
    // The limit as it stands now.
    std::size_t limit() const;
    bool fits_alone(std::size_t bytes) const { return bytes <= limit(); }

private:
    std::size_t limit_locked() const;

    const std::function<std::size_t()> share_;
    const bool follows_machine_;
    std::size_t in_use_ = 0;
    bool cancelled_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace nivelux
