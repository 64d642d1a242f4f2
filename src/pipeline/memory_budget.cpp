#include "pipeline/memory_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "pipeline/available_memory.h"

namespace nivelux {

namespace {

// The estimate counts the buffers one file holds at once. Measured peaks above the size at rest,
// in bytes per pixel, with the estimates in brackets: for the whole program on 3456 x 5184
// photos, 16 (22) for 8-bit JPEG, 18 (26) for 8-bit PNG with alpha and 22 (34) for 16-bit TIFF;
// for reading, restoring and saving one 1728 x 2592 three-channel TIFF, 36 (58) with float and
// 56 (106) with double samples (whose save OpenCV refuses).

// Per pixel, whatever the samples: the transform plane of doubles and the filter table, which
// covers a quarter of the spectrum in doubles.
constexpr double TRANSFORM_BYTES_PER_PIXEL = 8 + 2;
// Pictures at the image's own sample size: the decoded source and the result while the
// restoration runs, then the result beside its encoded file (as large as the picture where the
// format stores samples uncompressed) and, while the encoder's buffer grows, that buffer's
// previous copy. Counting all four at once leaves room for the codecs' own buffers.
constexpr double PICTURES = 4;

}  // namespace

std::size_t enhancement_peak_bytes(int rows, int cols, int channels, int bytes_per_sample) {
    const double pixels = static_cast<double>(rows) * cols;
    const double picture = pixels * channels * bytes_per_sample;
    return static_cast<std::size_t>(TRANSFORM_BYTES_PER_PIXEL * pixels + PICTURES * picture);
}

std::size_t restoration_job_peak_bytes(int rows, int cols, int channels, int bytes_per_sample) {
    const double view_copies = 2.0 * rows * cols * 3 * bytes_per_sample;
    return enhancement_peak_bytes(rows, cols, channels, bytes_per_sample) +
           static_cast<std::size_t>(view_copies);
}

std::size_t clahe_job_peak_bytes(int rows, int cols, int bytes_per_sample) {
    const double pixels = static_cast<double>(rows) * cols;
    const double picture = pixels * 3 * bytes_per_sample;
    if (bytes_per_sample == 1) {
        // Copy, Lab, its three planes, the merged Lab, the result and the view's copy.
        return static_cast<std::size_t>(6 * picture);
    }
    // Deeper pictures are equalised in float Lab, as OpenCV's Lab takes no other depth, so its
    // planes cost 4 bytes a sample whatever the picture's own: the Lab picture, its lightness
    // before and after, and the copy padded to whole tiles when the grid does not divide the
    // picture. Measured, 20 bytes a pixel beyond the result, 24 with the padded copy; eight
    // planes leave room. At the picture's own depth: the copy, the result and the view's copy.
    constexpr double FLOAT_PLANES = 8;
    constexpr double PICTURES = 3;
    return static_cast<std::size_t>(PICTURES * picture + FLOAT_PLANES * 4 * pixels);
}

std::size_t save_peak_bytes(int rows, int cols, int channels, int bytes_per_sample) {
    constexpr double SAVE_PICTURES = 5;
    const double colour =
        static_cast<double>(rows) * cols * std::max(channels, 3) * bytes_per_sample;
    return static_cast<std::size_t>(SAVE_PICTURES * colour);
}

std::size_t default_memory_budget_bytes() {
    constexpr std::size_t FALLBACK = std::size_t{2} << 30;
    const std::size_t available = available_memory_bytes();
    return available == 0 ? FALLBACK : available / 4 * 3;
}

MemoryBudget::MemoryBudget(std::size_t bytes)
    : share_([bytes] { return bytes; }), follows_machine_(false) {}

MemoryBudget::MemoryBudget(std::function<std::size_t()> share)
    : share_(std::move(share)), follows_machine_(true) {}

std::size_t MemoryBudget::limit() const {
    std::lock_guard lock(mutex_);
    return limit_locked();
}

// A machine's reading already leaves out what this budget's holders have taken, so they count
// on top of it.
std::size_t MemoryBudget::limit_locked() const {
    return follows_machine_ ? in_use_ + share_() : share_();
}

bool MemoryBudget::acquire(std::size_t bytes) {
    constexpr auto kLookAgain = std::chrono::milliseconds(200);
    std::unique_lock lock(mutex_);
    const auto fits = [&] {
        return cancelled_ || in_use_ == 0 || in_use_ + bytes <= limit_locked();
    };
    while (!fits()) {
        if (follows_machine_) {
            changed_.wait_for(lock, kLookAgain);
        } else {
            changed_.wait(lock);
        }
    }
    if (cancelled_) {
        return false;
    }
    in_use_ += bytes;
    return true;
}

void MemoryBudget::release(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= std::min(bytes, in_use_);
    }
    changed_.notify_all();
}

void MemoryBudget::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

std::size_t MemoryBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

}  // namespace nivelux
