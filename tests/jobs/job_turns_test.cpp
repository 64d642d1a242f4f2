#include "jobs/job_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace nivelux {
namespace {

using namespace std::chrono_literals;

// Long enough for a thread that could begin its turn to have begun it.
void let_threads_run() {
    std::this_thread::sleep_for(100ms);
}

// Waits, generously for a busy machine, until `count` reaches `value`.
bool reaches(const std::atomic<int>& count, int value) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (count < value && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    return count == value;
}

// Threads started in the reverse of the order their jobs joined still compute one at a time,
// in the order of joining.
TEST(JobTurns, OneAtATimeInTheOrderJobsJoined) {
    auto turns = std::make_shared<JobTurns>(1);
    constexpr int kJobs = 6;
    std::vector<std::shared_ptr<JobTurns::Place>> places;
    for (int i = 0; i < kJobs; ++i) {
        places.push_back(turns->join());
    }

    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> computing{0};
    std::atomic<int> most_at_once{0};
    std::vector<std::thread> threads;
    for (int i = kJobs - 1; i >= 0; --i) {
        threads.emplace_back([&, i, place = places[static_cast<std::size_t>(i)]] {
            place->wait();  // its turn ends when the place goes with the thread
            const int now = ++computing;
            most_at_once = std::max(most_at_once.load(), now);
            {
                const std::lock_guard lock(mutex);
                order.push_back(i);
            }
            std::this_thread::sleep_for(5ms);
            --computing;
        });
    }
    places.clear();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(most_at_once, 1);
    EXPECT_EQ(turns->computing(), 0);
}

// As many as the width compute side by side; the next waits until one of them ends.
TEST(JobTurns, AWiderLineLetsThatManyComputeSideBySide) {
    auto turns = std::make_shared<JobTurns>(2);
    std::promise<void> release;
    std::shared_future<void> may_end = release.get_future().share();
    std::atomic<int> begun{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, place = turns->join()] {
            place->wait();  // its turn ends when the place goes with the thread
            ++begun;
            may_end.wait();
        });
    }
    EXPECT_TRUE(reaches(begun, 2));
    let_threads_run();
    EXPECT_EQ(begun, 2);
    EXPECT_EQ(turns->computing(), 2);
    release.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(begun, 3);
}

// A job that never ran (its thread could not start) gives its place up, whether it was first
// in line or further back, and those behind it still get their turns.
TEST(JobTurns, APlaceGivenUpHoldsNobody) {
    struct Case {
        const char* name;
        int given_up;
    };
    for (const Case& test : {Case{"first in line", 0}, Case{"further back", 1}}) {
        SCOPED_TRACE(test.name);
        auto turns = std::make_shared<JobTurns>(1);
        std::vector<std::shared_ptr<JobTurns::Place>> places = {turns->join(), turns->join(),
                                                                turns->join()};
        places[static_cast<std::size_t>(test.given_up)].reset();

        std::vector<std::thread> threads;
        std::atomic<int> ended{0};
        for (std::shared_ptr<JobTurns::Place>& place : places) {
            if (place) {
                threads.emplace_back([&ended, place = std::move(place)] {
                    place->wait();  // its turn ends when the place goes with the thread
                    ++ended;
                });
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(ended, 2);
        EXPECT_EQ(turns->computing(), 0);
    }
}

}  // namespace
}  // namespace nivelux
