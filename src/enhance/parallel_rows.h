#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace nivelux {

// Calls body(r) for every r in [begin, end), spread over all cores in small chunks taken in
// turn, so a core slowed by other work does not hold the rest back. Plain std::threads rather
// than OpenCV's pool keep the hand-over of rows visible to ThreadSanitizer.
template <typename Body>
void parallel_rows(int begin, int end, const Body& body) {
    constexpr int kChunk = 16;
    const int chunks = (std::max(end - begin, 0) + kChunk - 1) / kChunk;
    const int threads = std::min<int>(std::max(1u, std::thread::hardware_concurrency()), chunks);
    std::atomic<int> next_chunk{0};
    const auto work = [&] {
        for (int chunk = next_chunk++; chunk < chunks; chunk = next_chunk++) {
            const int first = begin + chunk * kChunk;
            const int last = std::min(first + kChunk, end);
            for (int r = first; r < last; ++r) {
                body(r);
            }
        }
    };
    std::vector<std::jthread> helpers;
    for (int t = 1; t < threads; ++t) {
        helpers.emplace_back(work);
    }
    work();
}

}  // namespace nivelux
