#include "batch/photo_threads.h"

#include <algorithm>
#include <cmath>

namespace nivelux {

namespace {

// Megapixels of a photo worth a thread of their own. Measured on eight 18-megapixel JPEGs on 4
// cores (medians of 5 interleaved runs): one job per core took 1.89 s at a 1.18 GB peak, two jobs
// of two threads 1.94 s at 0.65 GB, one job of four 2.80 s at 0.38 GB. A single job leaves the
// other cores idle while it decodes and encodes (on 2 cores, 1.17 to 1.4 times as long as two
// jobs of one thread), so a photo's size never takes a job beyond half the cores.
constexpr double kMegapixelsPerThread = 9.0;

}  // namespace

int threads_for_photo(double megapixels, int cores, int jobs) {
    cores = std::max(cores, 1);
    const int share = std::max(1, cores / std::max(jobs, 1));
    const int by_size = std::min(static_cast<int>(std::ceil(megapixels / kMegapixelsPerThread)),
                                 std::max(1, cores / 2));
    const int wanted = std::clamp(std::max(share, by_size), 1, cores);
    const int at_once = std::max(1, cores / wanted);
    return cores / at_once;
}

}  // namespace nivelux
