#include "pipeline/size_planning.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nivelux {
namespace {

constexpr int kEnough = kPhotosThatRepayMeasuring;
const PhotoSize kCamera{3456, 5184};
const PhotoSize kPhone{3000, 4000};
const PhotoSize kScan{1944, 2592};

// `photos` photos of each size, in turn, then `unknown` photos whose headers say nothing.
std::vector<std::optional<PhotoSize>> run_of(const std::map<PhotoSize, int>& photos,
                                             int unknown = 0) {
    std::vector<std::optional<PhotoSize>> sizes;
    for (const auto& [size, count] : photos) {
        sizes.insert(sizes.end(), count, size);
    }
    sizes.insert(sizes.end(), unknown, std::nullopt);
    return sizes;
}

TEST(SizePlanning, MeasuresOnlySizesWithPhotosEnoughToRepayIt) {
    using Chosen = std::map<PhotoSize, FftPlanning>;
    const auto measured = FftPlanning::measured;
    struct Case {
        std::string what;
        std::map<PhotoSize, int> photos;
        int unknown;
        Chosen expected;
    };
    const std::vector<Case> cases = {
        {"an empty run", {}, 0, {}},
        {"one photo", {{kCamera, 1}}, 0, {}},
        {"one short of enough", {{kCamera, kEnough - 1}}, 0, {}},
        {"just enough", {{kCamera, kEnough}}, 0, {{kCamera, measured}}},
        {"many of one size", {{kCamera, 10 * kEnough}}, 0, {{kCamera, measured}}},
        {"every size different", {{kCamera, 1}, {kPhone, 1}, {kScan, 1}}, 0, {}},
        {"only the sizes with enough",
         {{kCamera, kEnough}, {kPhone, kEnough - 1}, {kScan, 2 * kEnough}},
         0,
         {{kCamera, measured}, {kScan, measured}}},
        {"unknown sizes add to none", {{kCamera, kEnough - 1}}, kEnough, {}},
        {"a quarter turn is another size",
         {{kCamera, kEnough - 1}, {{kCamera.second, kCamera.first}, kEnough - 1}},
         0,
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planning_by_size(run_of(c.photos, c.unknown)), c.expected) << c.what;
    }
}

TEST(SizePlanning, ADecodedPhotoTakesThePlanningOfItsSizeEitherWayRound) {
    const std::map<PhotoSize, FftPlanning> chosen = {{kCamera, FftPlanning::measured}};
    struct Case {
        PhotoSize decoded;
        FftPlanning expected;
    };
    for (const Case& c : {Case{kCamera, FftPlanning::measured},
                          Case{{kCamera.second, kCamera.first}, FftPlanning::measured},
                          Case{kPhone, FftPlanning::quick},
                          Case{{kCamera.first, kCamera.first}, FftPlanning::quick}}) {
        EXPECT_EQ(planning_for(chosen, c.decoded.first, c.decoded.second), c.expected)
            << c.decoded.first << " x " << c.decoded.second;
    }
}

}  // namespace
}  // namespace nivelux
