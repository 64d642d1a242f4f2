#include "jobs/run_job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "jobs/job_turns.h"

namespace nivelux {
namespace {

// Runs the user-interface thread's events until `done` holds, for a minute at most.
template <typename Done>
bool run_events_until(const Done& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Jobs one at a time in a line finish in the order they joined it, and so must their
// completions arrive: the window shows the last photo opened and the last settings chosen only
// if an earlier job's completion can never come after a later one's. Every third job fails, which
// must not change the order either. Jobs this short make the next one begin the instant the one
// before it has worked, which is when a completion posted after the turn ends is overtaken.
TEST(RunJob, CompletionsArriveInTheOrderTheJobsJoinedTheLine) {
    int argc = 1;
    char name[] = "run_job_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject receiver;
    auto turns = std::make_shared<JobTurns>(1);

    constexpr int kJobs = 300;
    std::vector<int> arrived;
    for (int i = 0; i < kJobs; ++i) {
        run_job(
            &receiver, turns->join(),
            [&arrived, i]() -> Completion {
                if (i % 3 == 2) {
                    throw std::runtime_error("failed on purpose");
                }
                return [&arrived, i] { arrived.push_back(i); };
            },
            [&arrived, i] { arrived.push_back(i); });
    }
    ASSERT_TRUE(run_events_until([&] { return arrived.size() == kJobs; }));
    std::vector<int> joined(kJobs);
    std::iota(joined.begin(), joined.end(), 0);
    EXPECT_EQ(arrived, joined);
}

}  // namespace
}  // namespace nivelux
