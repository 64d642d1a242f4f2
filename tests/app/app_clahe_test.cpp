/*
 * Drives the app window through a fixture and checks how a CLAHE selection, the picture it yields
 * and the view's mode and framing change together. A typical test opens a photo written to a
 * temporary folder, waits until the restoration is shown, presses a clip button and compares the
 * view with a CLAHE the test computes itself from the restored picture. Jobs end asynchronously,
 * so a check placed before a wait covers what a press or an open does at once, and one placed
 * after it covers what the finished result does.
 */
#include <fstream>

#include "app/app_fixture.h"
#include "app/manual_restorations.h"
#include "enhance/apply_clahe_color.h"

namespace nivelux {
namespace {

using ClaheSelection = AppFixture;

// The view holds RGB while the library call works on BGR, so the picture is swapped to BGR,
// enhanced on an 8 x 8 tile grid and swapped back. Its channel order then matches what
// clahe_image() returns.
cv::Mat clahe_of(const cv::Mat& restored_rgb, double clip) {
    cv::Mat bgr;
    cv::cvtColor(restored_rgb, bgr, cv::COLOR_RGB2BGR);
    return to_rgb(apply_clahe_color(bgr, clip, cv::Size(8, 8)));
}

// With no photo open there is nothing to enhance: the clip is kept as the selection, but no job
// starts and the view gets no CLAHE picture.
TEST_F(ClaheSelection, APressBeforeAnyRestorationOnlySinksTheButton) {
    make_app();
    press_clahe(2.0);
    EXPECT_EQ(sunken_buttons(), std::vector<double>{2.0});
    EXPECT_EQ(probe().clahe_clip(), 2.0);
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(view().clahe_image().empty());
}

TEST_F(ClaheSelection, ALaterPressReplacesTheResultComputedFromTheRestoredPicture) {
    make_app();
    open(write_file("fundus.png", test_picture()));
    ASSERT_TRUE(wait_idle());
    // A deep copy, so that the last comparison would notice a CLAHE job writing into the restored
    // pixels.
    const cv::Mat restored = view().proc_image().clone();
    // Values unlike a fresh view's, so a CLAHE result that refitted the picture would fail the
    // checks at the end.
    view().set_zoom(2.5);
    view().set_offset_x(7);
    view().set_offset_y(-3);

    press_clahe(2.0);
    EXPECT_TRUE(app->is_busy());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().clahe_image(), clahe_of(restored, 2.0)));

    // The expected picture is again built from the restoration, so clip 0.5 applied on top of the
    // 2.0 version would not pass for it.
    press_clahe(0.5);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(sunken_buttons(), std::vector<double>{0.5});
    EXPECT_EQ(view().view_mode(), ViewMode::clahe);
    EXPECT_TRUE(same(view().clahe_image(), clahe_of(restored, 0.5)));
    EXPECT_TRUE(same(view().proc_image(), restored));
    EXPECT_EQ(view().zoom(), 2.5);
    EXPECT_EQ(view().offset_x(), 7);
    EXPECT_EQ(view().offset_y(), -3);
}

// A press while a restoration computes waits for its result: the picture on screen at the
// press is about to be replaced.
TEST_F(ClaheSelection, APressDuringALaterRestorationEnhancesItsResult) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    restorations.finish(0, picture);
    ASSERT_TRUE(wait_idle());

    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    // The second restoration must have started before the press; otherwise the press would not
    // fall inside it.
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    press_clahe(3.0);
    EXPECT_TRUE(app->is_busy());
    const cv::Mat restored = test_picture();
    restorations.finish(1, restored);
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    EXPECT_TRUE(same(view().proc_image(), to_rgb(restored)));
    EXPECT_TRUE(same(view().clahe_image(), clahe_of(to_rgb(restored), 3.0)));
    EXPECT_EQ(view().view_mode(), ViewMode::clahe);
    EXPECT_EQ(sunken_buttons(), std::vector<double>{3.0});
    EXPECT_FALSE(app->is_busy());
}

TEST_F(ClaheSelection, ASliderReleaseRaisesTheButtonsAndTheNewResultDropsTheClaheVersion) {
    make_app();
    open(write_file("fundus.png", test_picture()));
    ASSERT_TRUE(wait_idle());
    press_clahe(2.5);
    ASSERT_TRUE(wait_idle());
    ASSERT_FALSE(view().clahe_image().empty());

    click_knob(probe().q_slider());
    // Checked before the wait: the release itself clears the selection, while the CLAHE picture is
    // checked once the new restoration is in.
    EXPECT_TRUE(sunken_buttons().empty());
    EXPECT_FALSE(probe().clahe_clip().has_value());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(view().clahe_image().empty());
    EXPECT_EQ(view().view_mode(), ViewMode::procesada);
}

TEST_F(ClaheSelection, OpeningAnImageClearsTheSelectionAndFitsTheNewPicture) {
    make_app();
    open(write_file("fundus.png", test_picture()));
    ASSERT_TRUE(wait_idle());
    press_clahe(1.0);
    ASSERT_TRUE(wait_idle());
    const double fitted_zoom = view().zoom();
    view().set_zoom(fitted_zoom * 2);
    view().set_offset_x(12);

    const cv::Mat other = test_picture(CV_8UC3, 96, 128);
    open(write_file("other.png", other));
    EXPECT_TRUE(sunken_buttons().empty());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().orig_image(), to_rgb(other)));
    EXPECT_TRUE(view().clahe_image().empty());
    EXPECT_EQ(view().view_mode(), ViewMode::procesada);
    // Measured against the first photo's fit, not the doubled zoom: if that fit was 4, the view
    // was set to 8 and must now be at 2.
    EXPECT_DOUBLE_EQ(view().zoom(), fitted_zoom / 2);
    EXPECT_EQ(view().offset_x(), 0);
}

TEST_F(ClaheSelection, AFailedOpenKeepsTheClaheResultAndItsButton) {
    make_app();
    open(write_file("fundus.png", test_picture()));
    ASSERT_TRUE(wait_idle());
    press_clahe(1.0);
    ASSERT_TRUE(wait_idle());
    const cv::Mat enhanced = view().clahe_image();

    const auto bad = folder / "broken.jpg";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // open reads it.
    std::ofstream(bad) << "not an image";
    open(bad);
    EXPECT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(sunken_buttons(), std::vector<double>{1.0});
    EXPECT_EQ(view().view_mode(), ViewMode::clahe);
    EXPECT_TRUE(same(view().clahe_image(), enhanced));
}

// Photos deeper than 8 bits get every CLAHE as 8-bit ones do, at their own depth: the version
// shown is the library's CLAHE of the restored picture, and Save writes it.
TEST_F(ClaheSelection, EveryDepthGetsItsClaheShownAndSaved) {
    struct Case {
        const char* name;
        int type;
        // 257 maps 255 to 65535 and 1 / 255.0 maps it to 1.0, so each depth's full range is used.
        double scale;  // from the 8-bit test picture
    };
    const Case cases[] = {
        {"16-bit TIFF", CV_16UC3, 257.0},
        {"32-bit float TIFF", CV_32FC3, 1 / 255.0},
    };
    make_app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat deep;
        test_picture().convertTo(deep, c.type, c.scale);
        open(write_file(std::string(c.name) + ".tif", deep));
        ASSERT_TRUE(wait_idle());
        // Stops the test if the depth was lost, since the comparisons below would then no longer
        // concern deep pictures.
        ASSERT_EQ(view().proc_image().depth(), CV_MAT_DEPTH(c.type));
        const cv::Mat restored = view().proc_image().clone();
        for (double clip : {0.5, 3.0}) {
            press_clahe(clip);
            ASSERT_TRUE(wait_idle());
            EXPECT_TRUE(dialogs.errors.empty());
            EXPECT_EQ(view().view_mode(), ViewMode::clahe);
            EXPECT_TRUE(same(view().clahe_image(), clahe_of(restored, clip))) << clip;
            EXPECT_TRUE(same(view().proc_image(), restored));
        }
        // Clip 3.0 ran last, so that is the version on screen when Save is clicked.
        const std::filesystem::path saved = folder / (std::string(c.name) + "c.tif");
        dialogs.save_answers.push_back(QString::fromStdString(saved.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        ASSERT_TRUE(wait_jobs_done());
        EXPECT_TRUE(dialogs.errors.empty());
        // IMREAD_UNCHANGED keeps the file's depth, where a default read would reduce it to 8 bits;
        // to_rgb then undoes OpenCV's BGR order.
        EXPECT_TRUE(
            same(to_rgb(cv::imread(saved.string(), cv::IMREAD_UNCHANGED)), view().clahe_image()));
    }
}

}  // namespace
}  // namespace nivelux
