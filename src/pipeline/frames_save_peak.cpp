#include "pipeline/frames_save_peak.h"

#include <algorithm>

#include "pipeline/memory_budget.h"

namespace nivelux {

std::size_t frames_save_peak_bytes(int rows, int cols, int bytes_per_sample, int frames,
                                   bool clahe) {
    const std::size_t frame = static_cast<std::size_t>(rows) * cols * 3 * bytes_per_sample;
    const std::size_t enhancing =
        std::max(enhancement_peak_bytes(rows, cols, 3, bytes_per_sample),
                 clahe ? clahe_job_peak_bytes(rows, cols, bytes_per_sample) : 0);
    const std::size_t further = static_cast<std::size_t>(std::max(frames - 1, 0));
    // The encoder lays every frame's pixels out in one buffer before it turns them into bytes.
    const std::size_t encoded = 2 * static_cast<std::size_t>(std::max(frames, 1)) * frame;
    return enhancing + further * frame + encoded;
}

}  // namespace nivelux
