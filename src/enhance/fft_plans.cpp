#include "enhance/fft_plans.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>

namespace nivelux {

namespace {

struct FreeAligned {
    void operator()(void* p) const { std::free(p); }
};

// FFTW_ESTIMATE never reads or writes the arrays it plans on; only their alignment and whether
// input and output coincide matter. One scratch array of the right alignment stands for all.
std::unique_ptr<fftw_complex, FreeAligned> planning_array(std::size_t complex_values) {
    const std::size_t bytes =
        (complex_values * sizeof(fftw_complex) + kFftAlignment - 1) / kFftAlignment * kFftAlignment;
    auto* data = static_cast<fftw_complex*>(std::aligned_alloc(kFftAlignment, bytes));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    return std::unique_ptr<fftw_complex, FreeAligned>(data);
}

FftPlanPair checked(FftPlanPair plans) {
    if (plans.forward == nullptr || plans.inverse == nullptr) {
        throw std::bad_alloc();
    }
    return plans;
}

FftPlanPair make_row_plans(int cols) {
    const auto array = planning_array(static_cast<std::size_t>(cols) / 2 + 1);
    auto* samples = reinterpret_cast<double*>(array.get());
    return checked({fftw_plan_dft_r2c_1d(cols, samples, array.get(), FFTW_ESTIMATE),
                    fftw_plan_dft_c2r_1d(cols, array.get(), samples, FFTW_ESTIMATE)});
}

FftPlanPair make_column_plans(int rows, int count, int distance) {
    const auto in = planning_array(static_cast<std::size_t>(count) * distance);
    const auto out = planning_array(static_cast<std::size_t>(count) * distance);
    auto plan = [&](int sign) {
        return fftw_plan_many_dft(1, &rows, count, in.get(), nullptr, 1, distance, out.get(),
                                  nullptr, 1, distance, sign, FFTW_ESTIMATE);
    };
    return checked({plan(FFTW_FORWARD), plan(FFTW_BACKWARD)});
}

// A program sees few distinct image sizes, and re-planning would cost more than the twiddle
// tables a plan holds, so plans are kept for the life of the process. The lock and the cache are
// never destroyed: a job abandoned when the window closes may still be planning or transforming
// while the process exits.
class PlanCache {
public:
    template <typename Make>
    FftPlanPair get(std::tuple<int, int, int, int> key, const Make& make) {
        std::lock_guard lock(mutex_);
        auto found = plans_.find(key);
        if (found == plans_.end()) {
            found = plans_.emplace(key, make()).first;
        }
        return found->second;
    }

private:
    std::mutex mutex_;
    std::map<std::tuple<int, int, int, int>, FftPlanPair> plans_;
};

PlanCache& plan_cache() {
    static auto& cache = *new PlanCache;
    return cache;
}

}  // namespace

FftPlanPair row_plans(int cols) {
    return plan_cache().get({0, cols, 0, 0}, [cols] { return make_row_plans(cols); });
}

FftPlanPair column_plans(int rows, int count, int distance) {
    return plan_cache().get({1, rows, count, distance},
                            [=] { return make_column_plans(rows, count, distance); });
}

}  // namespace nivelux
