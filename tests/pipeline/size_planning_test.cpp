/*
 * Checks which photo sizes in a run earn measured FFT planning. The first test pins how many
 * photos of a size are needed, the second passes lists of header sizes to planning_by_size, and
 * the third looks decoded sizes up with planning_for. The hand-worked counts serve both of the
 * first two tests, so a change to the threshold rule means working them out again.
 */
#include "pipeline/size_planning.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nivelux {
namespace {

// Sizes, and the photos of each that repay measuring, worked out by hand from 540 megapixels.
const PhotoSize kCamera{3456, 5184};  // 17.9 MP: 30.1 photos
constexpr int kCameraEnough = 31;
const PhotoSize kScan{1944, 2592};  // 5.04 MP: 107.2 photos
constexpr int kScanEnough = 108;
const PhotoSize kTiny{36, 50};  // never repays within a run; kept for later runs
// 540 megapixels over 1,800 pixels would ask for 300,000 photos, so this is the ceiling and not a
// quotient.
constexpr int kTinyEnough = 200;

TEST(SizePlanning, PhotosThatRepayMeasuringFallAsTheSizeGrows) {
    struct Case {
        PhotoSize size;
        int photos;
    };
    // The quotient is rounded up and held between 30 and 200: 1200 x 1600 comes to 281.25 but
    // gives 200, 2448 x 3264 comes to 67.6 and gives 68, and 6000 x 8000 comes to 11.25 but gives
    // 30.
    for (const Case& c :
         {Case{kTiny, kTinyEnough}, Case{{1200, 1600}, 200}, Case{{2448, 3264}, 68},
          Case{kScan, kScanEnough}, Case{kCamera, kCameraEnough}, Case{{6000, 8000}, 30}}) {
        EXPECT_EQ(photos_that_repay_measuring(c.size), c.photos)
            << c.size.first << " x " << c.size.second;
    }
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
    // The last case has 30 photos each way round, 60 of one pixel count, and still measures
    // nothing, because each ordered pair is counted apart.
    const std::vector<Case> cases = {
        {"an empty run", {}, 0, {}},
        {"one photo", {{kCamera, 1}}, 0, {}},
        {"one short of enough", {{kCamera, kCameraEnough - 1}}, 0, {}},
        {"just enough", {{kCamera, kCameraEnough}}, 0, {{kCamera, measured}}},
        {"many of one size", {{kTiny, 10 * kTinyEnough}}, 0, {{kTiny, measured}}},
        {"every size different", {{kCamera, 1}, {kScan, 1}, {kTiny, 1}}, 0, {}},
        {"enough of a large size is too few of a smaller one",
         {{kCamera, kCameraEnough}, {kScan, kCameraEnough}},
         0,
         {{kCamera, measured}}},
        {"only the sizes with enough",
         {{kCamera, kCameraEnough}, {kScan, kScanEnough - 1}, {kTiny, kTinyEnough}},
         0,
         {{kCamera, measured}, {kTiny, measured}}},
        {"unknown sizes add to none", {{kCamera, kCameraEnough - 1}}, kCameraEnough, {}},
        {"a quarter turn is another size",
         {{kCamera, kCameraEnough - 1}, {{kCamera.second, kCamera.first}, kCameraEnough - 1}},
         0,
         {}},
    };
    for (const Case& c : cases) {
        // Whole maps are compared, so a size returned as quick fails just as a missing one does.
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
