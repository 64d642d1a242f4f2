#include "pipeline/enhancement_workspace.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "enhance/apply_clahe_color.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {
namespace {

cv::Mat noise(int rows, int cols, int type, int seed) {
    cv::Mat photo(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(photo, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return photo;
}

// The picture worked out without the workspace: the restoration alone, its alpha dropped, then
// the lightness CLAHE on an 8 x 8 grid if asked.
cv::Mat expected_picture(const cv::Mat& photo, const EnhanceSettings& s) {
    cv::Mat restored = restore_image_frequency_domain(photo, s.p, s.q, s.K);
    if (restored.channels() == 4) {
        cv::cvtColor(restored, restored, cv::COLOR_BGRA2BGR);
    }
    return s.clahe_clip ? apply_clahe_color(restored, *s.clahe_clip, cv::Size(8, 8)) : restored;
}

// Photo after photo, as a batch worker takes them: what the workspace keeps must serve only a
// photo of the same size and settings, whichever planning each photo asks for. Measured plans
// may round a sample the other way, hence one unit.
TEST(EnhancementWorkspace, GivesEachPhotoThePictureItWouldHaveAlone) {
    struct Step {
        const char* what;
        cv::Mat photo;
        EnhanceSettings settings;
        int type;  // of the picture
        bool clear_before = false;
        FftPlanning planning = FftPlanning::measured;
    };
    const EnhanceSettings initial;
    const EnhanceSettings other{0.24, 0.9, 0.1, std::nullopt};
    const EnhanceSettings clahe{0.3, 0.6, 0.07, 2.0};
    const std::vector<Step> steps = {
        {"first", noise(48, 64, CV_8UC3, 1), initial, CV_8UC3},
        {"same size, other photo", noise(48, 64, CV_8UC3, 2), initial, CV_8UC3},
        {"same size, other settings", noise(48, 64, CV_8UC3, 2), other, CV_8UC3},
        {"with CLAHE", noise(48, 64, CV_8UC3, 3), clahe, CV_8UC3},
        {"same size, planned quickly", noise(48, 64, CV_8UC3, 8), initial, CV_8UC3, false,
         FftPlanning::quick},
        {"same size, measured again", noise(48, 64, CV_8UC3, 9), initial, CV_8UC3, false,
         FftPlanning::measured},
        {"other size, with alpha", noise(70, 50, CV_8UC4, 4), other, CV_8UC3},
        {"16-bit", noise(70, 50, CV_16UC3, 5), initial, CV_16UC3},
        {"16-bit with CLAHE", noise(70, 50, CV_16UC3, 7), clahe, CV_16UC3},
        {"after clear", noise(48, 64, CV_8UC3, 6), initial, CV_8UC3, true},
    };
    EnhancementWorkspace workspace;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.clear_before) {
            workspace.clear();
        }
        const cv::Mat picture =
            workspace.enhance_for_saving(step.photo, step.settings, step.planning);
        ASSERT_EQ(picture.type(), step.type);
        ASSERT_EQ(picture.size(), step.photo.size());
        EXPECT_LE(cv::norm(picture, expected_picture(step.photo, step.settings), cv::NORM_INF), 1);
    }
}

}  // namespace
}  // namespace nivelux
