#include "enhance/fft_plane.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "enhance/huge_pages.h"

namespace nivelux {

namespace {

struct Plans {
    fftw_plan forward;
    fftw_plan inverse;
};

int fftw_thread_count() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// FFTW's planner is not thread-safe, so every planning happens here under one lock. Plans are
// kept for the life of the process: a program sees few distinct image sizes, and re-planning
// would cost more than the twiddle tables a plan holds. FFTW_ESTIMATE does not touch the arrays,
// and every plane comes from fftw_malloc, so a plan made on one plane is valid for all others
// of its size.
// The lock and the cache are never destroyed: a job abandoned when the window closes may still
// be planning or transforming while the process exits.
Plans plans_for(int rows, int cols, double* data) {
    static auto& mutex = *new std::mutex;
    static auto& cache = *new std::map<std::pair<int, int>, Plans>;
    static const int threads_ready = fftw_init_threads();

    std::lock_guard lock(mutex);
    auto found = cache.find({rows, cols});
    if (found != cache.end()) {
        return found->second;
    }
    if (threads_ready) {
        fftw_plan_with_nthreads(fftw_thread_count());
    }
    auto* spectrum = reinterpret_cast<fftw_complex*>(data);
    Plans plans{fftw_plan_dft_r2c_2d(rows, cols, data, spectrum, FFTW_ESTIMATE),
                fftw_plan_dft_c2r_2d(rows, cols, spectrum, data, FFTW_ESTIMATE)};
    if (plans.forward == nullptr || plans.inverse == nullptr) {
        throw std::bad_alloc();
    }
    cache.emplace(std::pair{rows, cols}, plans);
    return plans;
}

}  // namespace

FftPlane::FftPlane(int rows, int cols) : rows_(rows), cols_(cols) {
    const std::size_t count =
        static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_stride());
    data_.reset(fftw_alloc_real(count));
    if (!data_) {
        throw std::bad_alloc();
    }
    advise_huge_pages(data_.get(), count * sizeof(double));
    const Plans plans = plans_for(rows, cols, data_.get());
    forward_plan_ = plans.forward;
    inverse_plan_ = plans.inverse;
}

void FftPlane::forward() {
    fftw_execute_dft_r2c(forward_plan_, data_.get(), spectrum_row(0));
}

void FftPlane::inverse() {
    fftw_execute_dft_c2r(inverse_plan_, spectrum_row(0), data_.get());
}

}  // namespace nivelux
