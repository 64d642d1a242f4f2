#include "pipeline/repeated_size_planning.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nivelux {
namespace {

const PhotoSize kAwkward{1411, 1411};

TEST(RepeatedSizePlanning, ASizeIsMeasuredOnceItsRestorationsHaveTakenTheBudget) {
    struct Case {
        const char* what;
        int restorations;
        double seconds_each;
        FftPlanning expected;
    };
    // The budget at 1411 x 1411 is what the batch program reckons measuring costs there,
    // 0.05 + 0.00035 * (1411 + 1411) = 1.038 s, over at least 3 restorations.
    for (const Case& c : {
             Case{"never met", 0, 0, FftPlanning::quick},
             Case{"met once, however long", 1, 30, FftPlanning::quick},
             Case{"met twice, however long", 2, 30, FftPlanning::quick},
             Case{"three long ones", 3, 1, FftPlanning::measured},
             Case{"short of the budget", 10, 0.1, FftPlanning::quick},
             Case{"just over the budget", 11, 0.1, FftPlanning::measured},
             Case{"many short ones", 2600, 0.001, FftPlanning::measured},
         }) {
        RepeatedSizePlanning planning;
        for (int i = 0; i < c.restorations; ++i) {
            planning.record(kAwkward, c.seconds_each);
        }
        EXPECT_EQ(planning.planning_for(kAwkward), c.expected) << c.what;
    }
}

TEST(RepeatedSizePlanning, EachSizeIsCountedOnItsOwn) {
    RepeatedSizePlanning planning;
    // 5 s at 1411 x 1411; 0.5 s at 3000 x 4000, where measuring costs 2.5 s.
    for (int i = 0; i < 5; ++i) {
        planning.record(kAwkward, 1);
        planning.record({3000, 4000}, 0.1);
    }
    EXPECT_EQ(planning.planning_for(kAwkward), FftPlanning::measured);
    EXPECT_EQ(planning.planning_for({3000, 4000}), FftPlanning::quick);
    // A transposed photo's transforms are other lengths, planned on their own.
    EXPECT_EQ(planning.planning_for({1411, 1412}), FftPlanning::quick);
}

TEST(RepeatedSizePlanning, SizesBeyondTheTableArePlannedQuickly) {
    RepeatedSizePlanning planning;
    for (int i = 0; i < static_cast<int>(kSizesCounted); ++i) {
        planning.record({1, i + 1}, 0);
    }
    const PhotoSize late{7, 7};
    for (int i = 0; i < 10; ++i) {
        planning.record(late, 1);
    }
    EXPECT_EQ(planning.planning_for(late), FftPlanning::quick);
    // The sizes counted before the table filled go on being counted.
    for (int i = 0; i < 3; ++i) {
        planning.record({1, 1}, 1);
    }
    EXPECT_EQ(planning.planning_for({1, 1}), FftPlanning::measured);
}

TEST(RepeatedSizePlanning, ThreadsRecordingAtOnceLoseNoRestoration) {
    RepeatedSizePlanning planning;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    planning.record(kAwkward, 0.00055);
                    planning.planning_for(kAwkward);
                }
            });
        }
    }
    // 2000 restorations of 0.55 ms: 1.1 s, over the budget only if hardly any is lost.
    EXPECT_EQ(planning.planning_for(kAwkward), FftPlanning::measured);
}

}  // namespace
}  // namespace nivelux
