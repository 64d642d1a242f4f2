#include "enhance/apply_clahe_color.h"

#include "enhance/clahe_in_float_lab.h"
#include "enhance/row_workers.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace nivelux {
namespace {

cv::Mat random_grey(int rows, int cols, uint64_t seed) {
    cv::Mat grey(rows, cols, CV_8UC1);
    cv::RNG(seed).fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

TEST(ApplyClaheColor, KeepsSizeAndType) {
    const cv::Mat image = random_grey(37, 53, 1);
    const cv::Mat result = apply_clahe_color(image, 2.0);
    EXPECT_EQ(result.type(), CV_8UC3);
    EXPECT_EQ(result.size(), image.size());
}

// Every tile maps its single grey level through the same table, so a flat picture stays flat.
TEST(ApplyClaheColor, UniformImageStaysUniform) {
    const cv::Scalar colours[] = {{0, 0, 0}, {40, 90, 200}, {255, 255, 255}, {128, 128, 128}};
    for (const cv::Scalar& colour : colours) {
        for (double clip : {0.5, 1.5, 3.0}) {
            const cv::Mat image(48, 64, CV_8UC3, colour);
            const cv::Mat result = apply_clahe_color(image, clip);
            const cv::Vec3b first = result.at<cv::Vec3b>(0, 0);
            EXPECT_EQ(
                cv::norm(result, cv::Mat(result.size(), CV_8UC3, cv::Scalar(first)), cv::NORM_INF),
                0)
                << "colour " << colour << " clip " << clip;
        }
    }
}

TEST(ApplyClaheColor, RaisesTheContrastOfADullImage) {
    cv::Mat grey(128, 128, CV_8UC1);
    cv::RNG(3).fill(grey, cv::RNG::UNIFORM, 100, 116);
    cv::Mat image, result_grey;
    cv::cvtColor(grey, image, cv::COLOR_GRAY2BGR);
    cv::cvtColor(apply_clahe_color(image, 3.0), result_grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, spread, result_mean, result_spread;
    cv::meanStdDev(grey, mean, spread);
    cv::meanStdDev(result_grey, result_mean, result_spread);
    EXPECT_GT(result_spread[0], 2 * spread[0]);
}

// A warm, smooth picture whose 8-bit lightness spans 101 to 178, with a different slope in each
// colour so that a swap of channels shows.
cv::Mat colour_fixture() {
    cv::Mat image(32, 64, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(40 + 2 * x), static_cast<uchar>(70 + 3 * y),
                          static_cast<uchar>(150 + (x * y) % 50));
        }
    }
    return image;
}

// With a 2 x 2 grid each tile holds 512 pixels, so OpenCV's histogram limit of clip * 512 / 256
// counts is 1, 2, ... 6 for the six clips below: every clip gives a picture of its own.
const cv::Size FIXTURE_GRID(2, 2);

const cv::Point FIXTURE_POINTS[5] = {{5, 3}, {40, 8}, {17, 27}, {58, 22}, {32, 16}};

struct ClaheCase {
    double clip;
    cv::Vec3i channel_sums;  // blue, green and red over the whole picture
    cv::Vec3b pixels[std::size(FIXTURE_POINTS)];
};

// Worked out on the same picture, built with numpy, by Debian's python3-opencv 4.6 driven step by
// step: cv2.cvtColor(COLOR_BGR2LAB), cv2.split, cv2.createCLAHE(clipLimit=clip,
// tileGridSize=(2, 2)).apply on L alone, cv2.merge of L, a, b, cv2.cvtColor(COLOR_LAB2BGR), then
// numpy sums over each channel.
const ClaheCase CLAHE_CASES[] = {
    {0.5,
     {235449, 263833, 380003},
     {{57, 86, 172}, {132, 106, 183}, {87, 164, 172}, {169, 149, 190}, {113, 128, 173}}},
    {1.0,
     {258895, 287899, 406062},
     {{62, 92, 179}, {143, 117, 195}, {100, 178, 187}, {182, 161, 203}, {122, 138, 183}}},
    {1.5,
     {237021, 265467, 381267},
     {{42, 70, 154}, {124, 98, 174}, {98, 176, 184}, {178, 157, 199}, {113, 128, 173}}},
    {2.0,
     {222150, 250211, 364935},
     {{39, 67, 150}, {124, 98, 174}, {85, 162, 170}, {162, 141, 182}, {102, 117, 161}}},
    {2.5,
     {215091, 243035, 357285},
     {{36, 64, 146}, {126, 100, 176}, {77, 154, 161}, {153, 132, 173}, {98, 112, 156}}},
    {3.0,
     {210964, 238780, 352632},
     {{32, 59, 140}, {125, 99, 175}, {73, 150, 157}, {152, 131, 172}, {95, 110, 152}}},
};

TEST(ApplyClaheColor, MatchesOpenCvStepByStepOnAColourPicture) {
    const cv::Mat image = colour_fixture();
    for (const ClaheCase& c : CLAHE_CASES) {
        SCOPED_TRACE(testing::Message() << "clip " << c.clip);
        const cv::Mat result = apply_clahe_color(image, c.clip, FIXTURE_GRID);
        ASSERT_EQ(result.type(), CV_8UC3);
        const cv::Scalar sums = cv::sum(result);
        EXPECT_EQ(cv::Vec3i(int(sums[0]), int(sums[1]), int(sums[2])), c.channel_sums);
        for (std::size_t i = 0; i < std::size(FIXTURE_POINTS); ++i) {
            EXPECT_EQ(result.at<cv::Vec3b>(FIXTURE_POINTS[i]), c.pixels[i])
                << "at " << FIXTURE_POINTS[i];
        }
    }
}

// Only L may change: read back in Lab, a and b are the picture's own, give or take the rounding
// of the round trip through 8-bit BGR.
TEST(ApplyClaheColor, KeepsTheColourOfAColourPicture) {
    const cv::Mat image = colour_fixture();
    cv::Mat lab;
    cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> before;
    cv::split(lab, before);
    for (const ClaheCase& c : CLAHE_CASES) {
        cv::cvtColor(apply_clahe_color(image, c.clip, FIXTURE_GRID), lab, cv::COLOR_BGR2Lab);
        std::vector<cv::Mat> after;
        cv::split(lab, after);
        EXPECT_GT(cv::norm(after[0], before[0], cv::NORM_INF), 10) << "clip " << c.clip;
        EXPECT_LE(cv::norm(after[1], before[1], cv::NORM_INF), 2) << "a, clip " << c.clip;
        EXPECT_LE(cv::norm(after[2], before[2], cv::NORM_INF), 2) << "b, clip " << c.clip;
    }
}

// Photos as a fundus camera might give them, in 8 bits: the deeper versions are made from them.
cv::Mat grey_gradient(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const auto grey =
                cv::saturate_cast<uchar>(20 + 220.0 * (0.7 * x / cols + 0.3 * y / rows));
            image.at<cv::Vec3b>(y, x) = {grey, grey, grey};
        }
    }
    return image;
}

cv::Mat colour_gradient(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            image.at<cv::Vec3b>(y, x) = {
                cv::saturate_cast<uchar>(30 + 180.0 * x / cols),
                cv::saturate_cast<uchar>(50 + 150.0 * y / rows),
                cv::saturate_cast<uchar>(90 + 140.0 * (x + y) / (rows + cols))};
        }
    }
    return image;
}

// A bright orange disc off centre on a dark red, vignetted background, crossed by four darker
// winding vessels.
cv::Mat fundus_disc(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    const cv::Point2f disc(cols * 0.6f, rows * 0.45f);
    const float radius = rows * 0.12f;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const float dx = x - cols / 2.0f, dy = y - rows / 2.0f;
            const float vignette =
                std::max(0.0f, 1 - (dx * dx + dy * dy) / (0.3f * (rows * rows + cols * cols)));
            const float inside =
                1 / (1 + std::exp((std::hypot(x - disc.x, y - disc.y) - radius) / 3));
            cv::Vec3f colour = cv::Vec3f(12, 35, 95) * (0.3f + vignette) * (1 - inside) +
                               cv::Vec3f(90, 190, 245) * inside;
            for (int k = 0; k < 4; ++k) {
                const float centre = disc.y + (k - 1.5f) * rows * 0.12f +
                                     rows * 0.1f * std::sin(x * 0.02f + static_cast<float>(k));
                const float off = (y - centre) / 2.5f;
                colour *= 1 - 0.45f * std::exp(-off * off / 2);
            }
            image.at<cv::Vec3b>(y, x) = colour;
        }
    }
    return image;
}

cv::Mat colour_noise(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

struct Photo {
    const char* name;
    cv::Mat (*make)(int rows, int cols);
};

const Photo PHOTOS[] = {{"grey gradient", grey_gradient},
                        {"colour gradient", colour_gradient},
                        {"fundus disc", fundus_disc},
                        {"colour noise", colour_noise}};

const double CLIPS[] = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};

// 240 x 320 on the program's 8 x 8 grid: tiles of 1200 pixels, whose clip limits (4 to 14 counts)
// tell the six clips apart.
const cv::Size PHOTO_SIZE(320, 240);

cv::Mat photo(const Photo& p) {
    return p.make(PHOTO_SIZE.height, PHOTO_SIZE.width);
}

// The lightness CLAHE taken to Lab and back as a colour picture's is, step by step: OpenCV's own
// 8-bit conversions and CLAHE for 8 bits, the float Lab path for deeper samples.
cv::Mat through_lab(const cv::Mat& image, double clip) {
    if (image.depth() != CV_8U) {
        double largest = 65535;  // float pictures are read with their largest sample as white
        if (image.depth() != CV_16U) {
            cv::minMaxIdx(image.reshape(1), nullptr, &largest);
        }
        RowWorkers workers(2);
        return clahe_in_float_lab(image, largest, clip, {8, 8}, workers);
    }
    cv::Mat lab;
    cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    cv::createCLAHE(clip, {8, 8})->apply(planes[0], planes[0]);
    cv::merge(planes, lab);
    cv::Mat back;
    cv::cvtColor(lab, back, cv::COLOR_Lab2BGR);
    return back;
}

// A grey photo's lightness comes back from Lab with its channels a level apart in some pixels
// (rounding's doing): the CLAHE version of a grey photo is grey all the same, and each channel
// within a level of that way back, at 8 and 16 bits and in float.
TEST(ApplyClaheColor, GreyPhotosStayGrey) {
    cv::Mat grey_fundus;
    cv::cvtColor(photo(PHOTOS[2]), grey_fundus, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey_fundus, grey_fundus, cv::COLOR_GRAY2BGR);
    const std::vector<std::pair<const char*, cv::Mat>> greys{{"random", random_grey(240, 320, 2)},
                                                             {"gradient", photo(PHOTOS[0])},
                                                             {"fundus", grey_fundus}};
    const std::vector<std::pair<int, double>> depths{
        {CV_8U, 1}, {CV_16U, 257}, {CV_32F, 1 / 255.0}};
    bool any_apart = false;  // the way back does leave channels apart somewhere
    for (const auto& [name, eight_bit] : greys) {
        for (const auto& [depth, scale] : depths) {
            for (double clip : {1.0, 3.0}) {
                SCOPED_TRACE(testing::Message() << name << " depth " << depth << " clip " << clip);
                cv::Mat image;
                eight_bit.convertTo(image, depth, scale);
                const cv::Mat result = apply_clahe_color(image, clip);
                std::vector<cv::Mat> planes;
                cv::split(result, planes);
                EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0);
                EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0);

                const cv::Mat reference = through_lab(image, clip);
                std::vector<cv::Mat> reference_planes;
                cv::split(reference, reference_planes);
                any_apart = any_apart ||
                            cv::norm(reference_planes[0], reference_planes[2], cv::NORM_INF) > 0;
                // One level of the picture's own depth.
                const double level = depth == CV_32F ? 1 / 65535.0 : 1;
                EXPECT_LE(cv::norm(result, reference, cv::NORM_INF), level + 1e-9);
            }
        }
    }
    EXPECT_TRUE(any_apart) << "no case where the channels came back apart";
}

struct Agreement {
    double within_one_level;  // share of samples
    double mean_difference;   // in 8-bit levels
};

Agreement agreement(const cv::Mat& eight_bit, const cv::Mat& reduced) {
    cv::Mat difference;
    cv::absdiff(eight_bit, reduced, difference);
    difference = difference.reshape(1);
    return {static_cast<double>(cv::countNonZero(difference <= 1)) /
                static_cast<double>(difference.total()),
            cv::mean(difference)[0]};
}

// The 8-bit operation rounds the lightness to whole levels, from OpenCV's 8-bit Lab, whose rounding
// is its own: on photos like these, 12 to 19 % of the samples lie more than half a level from the
// exact lightness. Where a tile's table is steep (up to clip + 1 levels a level), that rounding
// moves its result by several levels, while the 16-bit result keeps the lightness between the
// levels. So the two cannot agree within one level everywhere, and the bounds hold the 16-bit
// result to what that rounding explains: here at worst 46 % of samples within one level and 2.0
// levels apart on average (the fundus disc at clip 3; the other photos at least 59 % and at most
// 1.4). A plain 16-bit cv::createCLAHE, whose limit counts each of 65536 levels, is up to 21
// levels apart on average, and up to 29 with its clip limit scaled by 256 to count as an 8-bit
// level does.
TEST(ApplyClaheColorSixteenBit, AgreesWithTheEightBitResultOfTheSamePhoto) {
    for (const Photo& p : PHOTOS) {
        const cv::Mat eight_bit = photo(p);
        cv::Mat sixteen_bit;
        eight_bit.convertTo(sixteen_bit, CV_16U, 257);
        for (double clip : CLIPS) {
            SCOPED_TRACE(testing::Message() << p.name << ", clip " << clip);
            const cv::Mat result = apply_clahe_color(sixteen_bit, clip);
            ASSERT_EQ(result.type(), CV_16UC3);
            cv::Mat reduced;
            result.convertTo(reduced, CV_8U, 1.0 / 257);
            const Agreement a = agreement(apply_clahe_color(eight_bit, clip), reduced);
            EXPECT_LE(a.mean_difference, 2.2);
            EXPECT_GE(a.within_one_level, 0.42);
        }
    }
}

// The lightness between two 8-bit levels is kept: a gentle 16-bit ramp, 10000 units over 1024
// columns, has no step of a whole 8-bit level (257 units) between neighbours once equalised,
// where an 8-bit table would band it into steps of several levels.
TEST(ApplyClaheColorSixteenBit, KeepsTheStepsBetweenEightBitLevels) {
    cv::Mat ramp(64, 1024, CV_16UC1);
    for (int x = 0; x < ramp.cols; ++x) {
        ramp.col(x).setTo(20000 + 10000 * x / ramp.cols);
    }
    cv::Mat image;
    cv::merge(std::vector<cv::Mat>{ramp, ramp, ramp}, image);
    for (double clip : CLIPS) {
        cv::Mat result;
        apply_clahe_color(image, clip).convertTo(result, CV_32S);
        const cv::Mat steps = result.colRange(1, result.cols) - result.colRange(0, result.cols - 1);
        EXPECT_LT(cv::norm(steps, cv::NORM_INF), 257) << "clip " << clip;
        EXPECT_GT(cv::norm(result.col(result.cols - 1), result.col(0), cv::NORM_INF), 40 * 257)
            << "clip " << clip;
    }
}

// Float Lab from the 16-bit samples before and after: only L may change. a and b stay within the
// conversions' rounding wherever the result stays inside the gamut; where the disc's brightest
// pixels reach white in a channel, the colour is clipped, as at 8 bits.
TEST(ApplyClaheColorSixteenBit, KeepsTheColourOfAColourPicture) {
    const auto lab_planes = [](const cv::Mat& image) {
        cv::Mat unit, lab;
        image.convertTo(unit, CV_32F, 1.0 / 65535);
        cv::cvtColor(unit, lab, cv::COLOR_BGR2Lab);
        std::vector<cv::Mat> planes;
        cv::split(lab, planes);
        return planes;
    };
    const auto in_gamut = [](const cv::Mat& image) {
        cv::Mat clipped;
        cv::inRange(image, cv::Scalar::all(1), cv::Scalar::all(65534), clipped);
        return clipped;
    };
    for (const cv::Mat& eight_bit : {colour_fixture(), photo(PHOTOS[2])}) {
        cv::Mat image;
        eight_bit.convertTo(image, CV_16U, 257);
        const std::vector<cv::Mat> before = lab_planes(image);
        for (double clip : CLIPS) {
            SCOPED_TRACE(testing::Message() << eight_bit.size() << ", clip " << clip);
            const cv::Mat result = apply_clahe_color(image, clip);
            const cv::Mat inside = in_gamut(result);
            ASSERT_GT(cv::countNonZero(inside), 0.9 * static_cast<double>(inside.total()));
            const std::vector<cv::Mat> after = lab_planes(result);
            EXPECT_GT(cv::norm(after[0], before[0], cv::NORM_INF, inside), 5);
            EXPECT_LE(cv::norm(after[1], before[1], cv::NORM_INF, inside), 2) << "a";
            EXPECT_LE(cv::norm(after[2], before[2], cv::NORM_INF, inside), 2) << "b";
        }
    }
}

// A floating-point picture is read with its largest sample as white: made from a 16-bit picture
// that reaches 65535, with that at 1, 1000 or 0.01, it gives the 16-bit picture's result on its
// own scale, within the float samples' rounding.
TEST(ApplyClaheColorFloat, GivesTheSixteenBitResultOnItsOwnScale) {
    for (const Photo& p : PHOTOS) {
        const cv::Mat eight_bit = photo(p);
        double largest = 0;
        cv::minMaxIdx(eight_bit.reshape(1), nullptr, &largest);
        cv::Mat stretched;
        eight_bit.convertTo(stretched, CV_16U, 65535 / largest);
        for (double clip : {0.5, 3.0}) {
            cv::Mat expected;
            apply_clahe_color(stretched, clip).convertTo(expected, CV_64F);
            for (int depth : {CV_32F, CV_64F}) {
                for (double ceiling : {1.0, 1000.0, 0.01}) {
                    SCOPED_TRACE(testing::Message() << p.name << ", clip " << clip << ", depth "
                                                    << depth << ", ceiling " << ceiling);
                    cv::Mat image;
                    stretched.convertTo(image, depth, ceiling / 65535);
                    const cv::Mat result = apply_clahe_color(image, clip);
                    ASSERT_EQ(result.type(), image.type());
                    cv::Mat rescaled;
                    result.convertTo(rescaled, CV_64F, 65535 / ceiling);
                    EXPECT_LE(cv::norm(rescaled, expected, cv::NORM_INF), 2);
                }
            }
        }
    }
}

// Signed integers have no agreed white either: a 16-bit signed picture from 0 to 1000 gives the
// result of the same samples in float, rounded to whole numbers.
TEST(ApplyClaheColorFloat, ReadsSignedPicturesAsFloatOnes) {
    for (const Photo& p : PHOTOS) {
        cv::Mat image;
        photo(p).convertTo(image, CV_16S, 1000.0 / 255);
        cv::Mat as_float;
        image.convertTo(as_float, CV_32F);
        for (double clip : {0.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << p.name << ", clip " << clip);
            cv::Mat expected;
            apply_clahe_color(as_float, clip).convertTo(expected, CV_16S);
            const cv::Mat result = apply_clahe_color(image, clip);
            ASSERT_EQ(result.type(), CV_16SC3);
            EXPECT_LE(cv::norm(result, expected, cv::NORM_INF), 1);
            EXPECT_GT(cv::norm(result, image, cv::NORM_INF), 10);
        }
    }
}

// No sample above zero, or one that is not a number: there is no white to go by.
TEST(ApplyClaheColorFloat, ReturnsAPictureWithoutAUsableCeilingAsItIs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        cv::Scalar fill;
        cv::Vec3d odd_pixel;
    };
    const Case cases[] = {{"black", cv::Scalar::all(0), {0, 0, 0}},
                          {"below zero", cv::Scalar::all(-2), {-1, -0.5, -3}},
                          {"a NaN", cv::Scalar::all(0.3), {0.9, nan, 0.2}},
                          {"an infinity", cv::Scalar::all(0.3), {0.9, 0.1, infinity}},
                          {"minus infinity", cv::Scalar::all(0.3), {-infinity, 0.5, 0.2}}};
    for (int type : {CV_32FC3, CV_64FC3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", type " << type);
            cv::Mat image(24, 40, type, c.fill);
            cv::RNG(4).fill(image(cv::Rect(0, 0, 20, 24)), cv::RNG::UNIFORM, 0.1, 0.6);
            if (c.fill[0] <= 0) {
                image(cv::Rect(0, 0, 20, 24)).setTo(c.fill);
            }
            cv::Mat odd(1, 1, CV_64FC3, cv::Scalar(c.odd_pixel));
            odd.convertTo(image(cv::Rect(7, 5, 1, 1)), type);
            const cv::Mat result = apply_clahe_color(image, 2.0);
            ASSERT_EQ(result.type(), type);
            ASSERT_EQ(result.size(), image.size());
            EXPECT_EQ(std::memcmp(result.data, image.data, image.total() * image.elemSize()), 0);
        }
    }
}

class ApplyClaheColorDepth : public testing::TestWithParam<int> {};

// An odd size, which OpenCV pads out to whole tiles.
TEST_P(ApplyClaheColorDepth, KeepsTypeAndSize) {
    cv::Mat image(37, 53, CV_MAKETYPE(GetParam(), 3));
    cv::RNG(5).fill(image, cv::RNG::UNIFORM, 0, 100);
    const cv::Mat result = apply_clahe_color(image, 2.0);
    EXPECT_EQ(result.type(), image.type());
    EXPECT_EQ(result.size(), image.size());
    EXPECT_GT(cv::norm(result, image, cv::NORM_INF), 0);
}

TEST_P(ApplyClaheColorDepth, RejectsGreyPictures) {
    const cv::Mat image(16, 16, CV_MAKETYPE(GetParam(), 1), cv::Scalar::all(1));
    EXPECT_THROW(apply_clahe_color(image), cv::Exception);
}

INSTANTIATE_TEST_SUITE_P(Depths, ApplyClaheColorDepth,
                         testing::Values(CV_8U, CV_16U, CV_16S, CV_32F, CV_64F));

}  // namespace
}  // namespace nivelux
