#include "enhance/fft_plans.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace nivelux {

namespace {

// A size's four plans each get at most this long to be timed, so that what a size can cost is
// known when deciding whether its photos repay it (see size_planning.h). Unbounded, the time
// grows with the candidates a length has, and on a busy machine with the others' load; cut
// short, FFTW keeps the best candidate timed so far.
constexpr double kMeasuringSecondsPerPlan = 1.5;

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

// Plans transforms as `planning` says, and notes whether any had to be timed. Timing runs the
// candidates on the arrays, so they are scratch arrays here, never a caller's data.
class Planner {
public:
    explicit Planner(FftPlanning planning, bool wisdom_only = false)
        : planning_(planning), wisdom_only_(wisdom_only) {}

    template <typename Plan>
    fftw_plan operator()(const Plan& plan) {
        if (fftw_plan from_wisdom = plan(FFTW_MEASURE | FFTW_WISDOM_ONLY)) {
            return from_wisdom;
        }
        if (wisdom_only_) {
            return nullptr;
        }
        if (planning_ == FftPlanning::quick) {
            return plan(FFTW_ESTIMATE);
        }
        timed_ = true;
        // The limit is the planner's, process-wide, so it is set only around this one call, and
        // only under the planner's lock; wisdom lookups and estimates never look at it.
        fftw_set_timelimit(kMeasuringSecondsPerPlan);
        fftw_plan measured = plan(FFTW_MEASURE);
        fftw_set_timelimit(FFTW_NO_TIMELIMIT);
        return measured;
    }

    bool timed() const { return timed_; }

private:
    FftPlanning planning_;
    bool wisdom_only_;
    bool timed_ = false;
};

FftPlanPair make_row_plans(int cols, Planner& planner) {
    const auto array = planning_array(static_cast<std::size_t>(cols) / 2 + 1);
    auto* samples = reinterpret_cast<double*>(array.get());
    return checked({planner([&](unsigned flags) {
                        return fftw_plan_dft_r2c_1d(cols, samples, array.get(), flags);
                    }),
                    planner([&](unsigned flags) {
                        return fftw_plan_dft_c2r_1d(cols, array.get(), samples, flags);
                    })});
}

FftPlanPair make_unchecked_column_plans(int rows, int count, int distance, Planner& planner) {
    const auto in = planning_array(static_cast<std::size_t>(count) * distance);
    const auto out = planning_array(static_cast<std::size_t>(count) * distance);
    auto plan = [&](int sign) {
        return planner([&](unsigned flags) {
            return fftw_plan_many_dft(1, &rows, count, in.get(), nullptr, 1, distance, out.get(),
                                      nullptr, 1, distance, sign, flags);
        });
    };
    return {plan(FFTW_FORWARD), plan(FFTW_BACKWARD)};
}

FftPlanPair make_column_plans(int rows, int count, int distance, Planner& planner) {
    return checked(make_unchecked_column_plans(rows, count, distance, planner));
}

// A program sees few distinct image sizes, and re-planning would cost more than the twiddle
// tables a plan holds, so plans are kept for the life of the process. The locks and the cache are
// never destroyed: a job abandoned when the window closes may still be planning or transforming
// while the process exits.
//
// Two locks: one for the table of plans made, held only to look a plan up or add one, and one for
// FFTW's planner and its wisdom, which the planner reads and writes, held while planning. Timing
// a size's plans takes seconds; with the table under a lock of its own, a thread whose plans are
// already made never waits for another thread's measuring.
class PlanCache {
public:
    using Key = std::tuple<int, int, int, int, FftPlanning>;

    template <typename Make>
    FftPlanPair get(const Key& key, const Make& make) {
        if (const std::optional<FftPlanPair> made = find(key)) {
            return *made;
        }
        std::lock_guard planning(planner_mutex_);
        // Another thread may have made them while this one waited for the planner.
        if (const std::optional<FftPlanPair> made = find(key)) {
            return *made;
        }
        Planner planner(std::get<FftPlanning>(key));
        const FftPlanPair plans = make(planner);
        std::lock_guard lock(table_mutex_);
        plans_.emplace(key, plans);
        measured_ += planner.timed() ? 1 : 0;
        return plans;
    }

    // The measured plans of `key` when they are made or the wisdom holds them, planning nothing.
    // That the wisdom does not hold them is noted until wisdom is added, so that asking again
    // never waits for the planner while another thread measures.
    template <typename Make>
    std::optional<FftPlanPair> get_measured(const Key& key, const Make& make) {
        {
            std::lock_guard lock(table_mutex_);
            if (const auto found = plans_.find(key); found != plans_.end()) {
                return found->second;
            }
            if (not_in_wisdom_.contains(key)) {
                return std::nullopt;
            }
        }
        std::lock_guard planning(planner_mutex_);
        if (const std::optional<FftPlanPair> made = find(key)) {
            return made;
        }
        Planner planner(FftPlanning::measured, true);
        const FftPlanPair plans = make(planner);
        std::lock_guard lock(table_mutex_);
        if (plans.forward == nullptr || plans.inverse == nullptr) {
            for (fftw_plan plan : {plans.forward, plans.inverse}) {
                if (plan != nullptr) {
                    fftw_destroy_plan(plan);
                }
            }
            not_in_wisdom_.insert(key);
            return std::nullopt;
        }
        plans_.emplace(key, plans);
        return plans;
    }

    std::string export_wisdom() {
        std::lock_guard lock(planner_mutex_);
        const std::unique_ptr<char, FreeAligned> text(fftw_export_wisdom_to_string());
        return text ? std::string(text.get()) : std::string();
    }

    bool import_wisdom(const std::string& text) {
        std::lock_guard planning(planner_mutex_);
        const bool imported = fftw_import_wisdom_from_string(text.c_str()) != 0;
        std::lock_guard lock(table_mutex_);
        not_in_wisdom_.clear();
        return imported;
    }

    int measured() {
        std::lock_guard lock(table_mutex_);
        return measured_;
    }

private:
    std::optional<FftPlanPair> find(const Key& key) {
        std::lock_guard lock(table_mutex_);
        const auto found = plans_.find(key);
        return found == plans_.end() ? std::nullopt : std::optional(found->second);
    }

    std::mutex planner_mutex_;
    std::mutex table_mutex_;
    std::map<Key, FftPlanPair> plans_;
    std::set<Key> not_in_wisdom_;
    int measured_ = 0;
};

PlanCache& plan_cache() {
    static auto& cache = *new PlanCache;
    return cache;
}

}  // namespace

FftPlanPair row_plans(int cols, FftPlanning planning) {
    return plan_cache().get({0, cols, 0, 0, planning},
                            [=](Planner& planner) { return make_row_plans(cols, planner); });
}

FftPlanPair column_plans(int rows, int count, int distance, FftPlanning planning) {
    return plan_cache().get({1, rows, count, distance, planning}, [=](Planner& planner) {
        return make_column_plans(rows, count, distance, planner);
    });
}

std::optional<FftPlanPair> measured_column_plans(int rows, int count, int distance) {
    return plan_cache().get_measured(
        {1, rows, count, distance, FftPlanning::measured}, [=](Planner& planner) {
            return make_unchecked_column_plans(rows, count, distance, planner);
        });
}

std::string export_fft_wisdom() {
    return plan_cache().export_wisdom();
}

bool import_fft_wisdom(const std::string& text) {
    return plan_cache().import_wisdom(text);
}

int measured_fft_plans() {
    return plan_cache().measured();
}

std::string fftw_build_name() {
    return std::string(fftw_version) + " " + fftw_cc + " " + fftw_codelet_optim;
}

}  // namespace nivelux
