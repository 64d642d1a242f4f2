#include "pipeline/enhancement.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/enhancement_workspace.h"
#include "pipeline/finite_samples.h"

namespace nivelux {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A smooth picture of samples from 0.1 to 0.9 with room for a sample put in by hand.
cv::Mat gradient(int type) {
    cv::Mat picture(12, 16, CV_MAKETYPE(CV_64F, CV_MAT_CN(type)));
    for (int r = 0; r < picture.rows; ++r) {
        double* row = picture.ptr<double>(r);
        for (int i = 0; i < picture.cols * picture.channels(); ++i) {
            row[i] = 0.1 + 0.8 * (r * 16 + i) / (12.0 * 16 * picture.channels());
        }
    }
    picture.convertTo(picture, type);
    return picture;
}

void put(cv::Mat& picture, int row, int col, int channel, double value) {
    if (picture.depth() == CV_32F) {
        picture.ptr<float>(row)[col * picture.channels() + channel] = static_cast<float>(value);
    } else {
        picture.ptr<double>(row)[col * picture.channels() + channel] = value;
    }
}

const EnhanceSettings RESTORED{0.34, 0.6, 0.04, std::nullopt};
const EnhanceSettings WITH_CLAHE{0.34, 0.6, 0.04, 2.0};

// The one path every program takes, in each of its forms.
const std::vector<std::pair<const char*, std::function<cv::Mat(const cv::Mat&)>>> PATHS = {
    {"restore_photo", [](const cv::Mat& p) { return restore_photo(p, RESTORED); }},
    {"clahe_of_restored", [](const cv::Mat& p) { return clahe_of_restored(p, 2.0); }},
    {"enhance_for_saving", [](const cv::Mat& p) { return enhance_for_saving(p, WITH_CLAHE); }},
    {"workspace",
     [](const cv::Mat& p) {
         EnhancementWorkspace workspace;
         return workspace.enhance_for_saving(p, WITH_CLAHE, FftPlanning::quick);
     }},
};

// One such sample would spread over its whole channel; the picture is refused instead, with the
// first one in row order named.
TEST(Enhancement, RefusesAPictureWithNaNOrInfinityNamingTheFirst) {
    struct Case {
        const char* name;
        int type;
        std::vector<std::tuple<int, int, int, double>> samples;  // row, column, channel, value
        const char* said;
    };
    const Case cases[] = {
        {"NaN in double",
         CV_64FC3,
         {{5, 7, 2, NaN}},
         "the picture holds NaN or infinite samples; the first, NaN, is at row 5, column 7, "
         "channel 2, counted from 0"},
        {"infinity in float", CV_32FC3, {{0, 0, 0, INF}}, "the first, inf, is at row 0, column 0"},
        {"the first in row order",
         CV_64FC3,
         {{9, 0, 0, NaN}, {3, 15, 1, -INF}},
         "the first, -inf, is at row 3, column 15, channel 1"},
        {"last sample", CV_32FC3, {{11, 15, 2, NaN}}, "row 11, column 15, channel 2"},
    };
    for (const Case& c : cases) {
        cv::Mat picture = gradient(c.type);
        for (const auto& [row, col, channel, value] : c.samples) {
            put(picture, row, col, channel, value);
        }
        for (const auto& [path, enhance] : PATHS) {
            SCOPED_TRACE(std::string(c.name) + ", " + path);
            try {
                enhance(picture);
                ADD_FAILURE() << "not refused";
            } catch (const NonFiniteSamples& refusal) {
                EXPECT_NE(std::string(refusal.what()).find(c.said), std::string::npos)
                    << refusal.what();
            }
        }
    }
}

// Rows are looked at on several cores, in chunks taken in any order: the first is still named.
TEST(Enhancement, NamesTheFirstOfSeveralInATallPicture) {
    cv::Mat picture(1024, 8, CV_32FC3, cv::Scalar::all(0.5));
    for (const int row : {1000, 640, 77, 300}) {
        put(picture, row, row % 8, row % 3, row == 300 ? INF : NaN);
    }
    try {
        restore_photo(picture, RESTORED);
        ADD_FAILURE() << "not refused";
    } catch (const NonFiniteSamples& refusal) {
        EXPECT_NE(
            std::string(refusal.what()).find("the first, NaN, is at row 77, column 5, channel 2"),
            std::string::npos)
            << refusal.what();
    }
}

bool all_finite(const cv::Mat& picture) {
    cv::Mat samples = picture.reshape(1);
    for (int r = 0; r < samples.rows; ++r) {
        for (int c = 0; c < samples.cols; ++c) {
            if (!std::isfinite(samples.at<double>(r, c))) {
                return false;
            }
        }
    }
    return true;
}

// A double beyond single precision's range was an infinity to the transform, which made its
// channel NaN, and one below it a 0. The result of a picture scaled by a power of two is, scaled
// back, the result of the picture at ordinary values, which the programs' other tests check; the
// least doubles hold too few digits to compare, and only their result's being there is checked.
TEST(Enhancement, GivesEveryFiniteDoublePictureAFiniteResult) {
    const cv::Mat ordinary = gradient(CV_64FC3);
    for (const int exponent : {200, 1000, -200, -1060}) {
        const double scale = std::ldexp(1.0, exponent);
        const cv::Mat scaled = ordinary * scale;
        for (const auto& [path, enhance] : PATHS) {
            SCOPED_TRACE(std::string(path) + " at 2^" + std::to_string(exponent));
            const cv::Mat result = enhance(scaled);
            ASSERT_TRUE(all_finite(result));
            const cv::Mat expected = enhance(ordinary) * scale;
            if (exponent > -1000) {
                EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);
            } else {
                EXPECT_GT(cv::norm(result, cv::NORM_INF), cv::norm(expected, cv::NORM_INF) / 2);
            }
        }
    }
}

// One sample above 3.4e38, and the largest double itself, among ordinary ones.
TEST(Enhancement, TakesOneHugeSampleAmongOrdinaryOnes) {
    for (const double huge : {1e39, 1e50, DBL_MAX}) {
        cv::Mat picture = gradient(CV_64FC3);
        put(picture, 6, 8, 1, huge);
        for (const auto& [path, enhance] : PATHS) {
            SCOPED_TRACE(std::string(path) + " with " + std::to_string(huge));
            const cv::Mat result = enhance(picture);
            ASSERT_TRUE(all_finite(result));
            double largest = 0;
            cv::minMaxIdx(result.reshape(1), nullptr, &largest);
            EXPECT_LE(largest, huge);
            EXPECT_GT(largest, huge / 100) << "the bright sample is still there";
        }
    }
}

// Whatever an operation gives, a job never hands on a picture of NaN.
TEST(Enhancement, RefusesAResultWithNaN) {
    ImageOperations operations;
    operations.restore = [](const cv::Mat& image, double, double, double) {
        cv::Mat result = image.clone();
        result.at<cv::Vec3d>(1, 2)[0] = NaN;
        return result;
    };
    try {
        restore_photo(gradient(CV_64FC3), RESTORED, operations);
        ADD_FAILURE() << "not refused";
    } catch (const NonFiniteSamples& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "the enhanced picture holds NaN or infinite samples; the first, NaN, is at "
                     "row 1, column 2, channel 0, counted from 0");
    }
}

}  // namespace
}  // namespace nivelux
