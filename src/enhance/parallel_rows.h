#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "enhance/usable_cores.h"

namespace nivelux {

// Calls body(r, scratch) for every r in [begin, end), spread over the usable cores in chunks of
// chunk_size indices taken in turn, so a core slowed by other work does not hold the rest back.
// Each worker makes its own scratch with make_scratch() once. If a worker throws, the others stop
// taking chunks and the first exception is rethrown here once all have finished. Plain
// std::threads rather than OpenCV's pool keep the hand-over of rows visible to ThreadSanitizer.
// Measured (bench_concurrency): cv::parallel_for_ matched it on a 20-megapixel restoration
// (0.92-0.97x) and took 0.56-0.58x its time per row pass on a 512x512 plane (thread starts).
template <typename MakeScratch, typename Body>
void parallel_rows(int begin, int end, int chunk_size, const MakeScratch& make_scratch,
                   const Body& body) {
    const int chunks = (std::max(end - begin, 0) + chunk_size - 1) / chunk_size;
    const int threads = std::min(usable_cores(), chunks);
    std::atomic<int> next_chunk{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            auto scratch = make_scratch();
            for (int chunk = next_chunk++; chunk < chunks; chunk = next_chunk++) {
                const int first = begin + chunk * chunk_size;
                const int last = std::min(first + chunk_size, end);
                for (int r = first; r < last; ++r) {
                    body(r, scratch);
                }
            }
        } catch (...) {
            next_chunk = chunks;
            const std::lock_guard lock(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int t = 1; t < threads; ++t) {
            helpers.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Calls body(r) for every r in [begin, end), spread over all cores as above, sixteen rows at a
// time.
template <typename Body>
void parallel_rows(int begin, int end, const Body& body) {
    constexpr int kRowsPerChunk = 16;
    parallel_rows(
        begin, end, kRowsPerChunk, [] { return 0; }, [&body](int r, int) { body(r); });
}

}  // namespace nivelux
