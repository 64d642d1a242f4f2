#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "enhance/row_workers.h"
#include "enhance/usable_cores.h"

namespace nivelux {

// Calls body(r, scratch) for every r in [begin, end), spread over the threads of `workers` in
// chunks of chunk_size indices taken in turn, so a core slowed by other work does not hold the
// rest back. Each thread makes its own scratch with make_scratch() once. If a body throws, the
// others stop taking chunks and the first exception is rethrown here once all have finished.
// Our own helpers rather than OpenCV's pool keep the hand-over of rows visible to
// ThreadSanitizer, and let the batch program bound the threads of all its jobs together.
template <typename MakeScratch, typename Body>
void parallel_rows(RowWorkers& workers, int begin, int end, int chunk_size,
                   const MakeScratch& make_scratch, const Body& body) {
    const int chunks = (std::max(end - begin, 0) + chunk_size - 1) / chunk_size;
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
    workers.run(chunks, work);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Calls body(r) for every r in [begin, end) on the threads of `workers` as above, sixteen rows
// at a time.
template <typename Body>
void parallel_rows(RowWorkers& workers, int begin, int end, const Body& body) {
    constexpr int kRowsPerChunk = 16;
    parallel_rows(
        workers, begin, end, kRowsPerChunk, [] { return 0; }, [&body](int r, int) { body(r); });
}

// The same on helpers started for this pass alone, on every usable core: for a caller that runs
// a single pass, or passes too long for the thread starts to count.
template <typename MakeScratch, typename Body>
void parallel_rows(int begin, int end, int chunk_size, const MakeScratch& make_scratch,
                   const Body& body) {
    RowWorkers workers(usable_cores());
    parallel_rows(workers, begin, end, chunk_size, make_scratch, body);
}

template <typename Body>
void parallel_rows(int begin, int end, const Body& body) {
    RowWorkers workers(usable_cores());
    parallel_rows(workers, begin, end, body);
}

}  // namespace nivelux
