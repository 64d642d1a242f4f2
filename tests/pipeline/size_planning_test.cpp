#include "pipeline/size_planning.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nivelux {
namespace {

// Sizes, and the photos of each that repay measuring, worked out by hand from the measured
// costs (size_planning.h): seconds to time the plans, 0.05 + 0.00035 per sample of rows + cols;
// seconds saved per photo, 0.3 (scaled down linearly below 3 MP) x 0.021 s per megapixel.
const PhotoSize kCamera{3456, 5184};  // 3.074 s / 0.1129 s = 27.2: the fewest, 30
constexpr int kCameraEnough = 30;
const PhotoSize kScan{1944, 2592};  // 1.638 s / 0.03174 s = 51.6
constexpr int kScanEnough = 52;
const PhotoSize kSmall{512, 512};  // 0.408 s / 0.0001443 s = 2830.1
constexpr int kSmallEnough = 2831;

TEST(SizePlanning, PhotosThatRepayMeasuringFallAsTheSizeGrows) {
    struct Case {
        PhotoSize size;
        int photos;
    };
    for (const Case& c :
         {Case{{36, 50}, 11772487}, Case{kSmall, kSmallEnough}, Case{{864, 1152}, 364},
          Case{{1200, 1600}, 134}, Case{{2448, 3264}, 41}, Case{kScan, kScanEnough},
          Case{kCamera, kCameraEnough}, Case{{6000, 8000}, 30}}) {
        EXPECT_EQ(photos_that_repay_measuring(c.size), c.photos)
            << c.size.first << " x " << c.size.second;
    }
}

// What timing a size's plans costs stops at four times the planner's limit of 1.5 s per plan.
TEST(SizePlanning, MeasuringCostsGrowWithTheSidesUpToThePlannersLimit) {
    EXPECT_NEAR(measuring_seconds({512, 512}), 0.4084, 1e-9);
    EXPECT_NEAR(measuring_seconds({3456, 5184}), 3.074, 1e-9);
    EXPECT_NEAR(measuring_seconds({20000, 30000}), 6.0, 1e-9);
}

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
        {"one short of enough", {{kCamera, kCameraEnough - 1}}, 0, {}},
        {"just enough", {{kCamera, kCameraEnough}}, 0, {{kCamera, measured}}},
        {"300 small photos save less than measuring costs", {{kSmall, 300}}, 0, {}},
        {"many of one small size", {{kSmall, 10 * kSmallEnough}}, 0, {{kSmall, measured}}},
        {"every size different", {{kCamera, 1}, {kScan, 1}, {kSmall, 1}}, 0, {}},
        {"enough of a large size is too few of a smaller one",
         {{kCamera, kCameraEnough}, {kScan, kCameraEnough}},
         0,
         {{kCamera, measured}}},
        {"only the sizes with enough",
         {{kCamera, kCameraEnough}, {kScan, kScanEnough - 1}, {kSmall, kSmallEnough}},
         0,
         {{kCamera, measured}, {kSmall, measured}}},
        {"unknown sizes add to none", {{kCamera, kCameraEnough - 1}}, kCameraEnough, {}},
        {"a quarter turn is another size",
         {{kCamera, kCameraEnough - 1}, {{kCamera.second, kCamera.first}, kCameraEnough - 1}},
         0,
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planning_by_size(run_of(c.photos, c.unknown)), c.expected) << c.what;
    }
}

// The map holds one order of the sides, so the lookup has to accept both. The square case shares
// one side with kCamera and still gets quick: both sides must match.
TEST(SizePlanning, ADecodedPhotoTakesThePlanningOfItsSizeEitherWayRound) {
    const std::map<PhotoSize, FftPlanning> chosen = {{kCamera, FftPlanning::measured}};
    struct Case {
        PhotoSize decoded;
        FftPlanning expected;
    };
    for (const Case& c : {Case{kCamera, FftPlanning::measured},
                          Case{{kCamera.second, kCamera.first}, FftPlanning::measured},
                          Case{kScan, FftPlanning::quick},
                          Case{{kCamera.first, kCamera.first}, FftPlanning::quick}}) {
        EXPECT_EQ(planning_for(chosen, c.decoded.first, c.decoded.second), c.expected)
            << c.decoded.first << " x " << c.decoded.second;
    }
}

}  // namespace
}  // namespace nivelux
