/*
 * Drives the main window end to end: simulated clicks and arrow presses go in, and labels,
 * pictures, the busy state and recorded dialogs are checked. make_app() builds the window and
 * comes first; open() then loads a file and starts a restoration that ends in the background, so a
 * test waits before it looks at the result. Some tests run the real restoration. Others pass in
 * ManualRestorations, whose calls are numbered from 0 as they start and stay held until finish()
 * or fail() ends them, which lets the test choose the order of completions.
 */
#include <QDir>
#include <QLabel>
#include <fstream>

#include "app/app_fixture.h"
#include "app/manual_restorations.h"
#include "app/widgets/spinner.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {
namespace {

using Workflow = AppFixture;

// Puts widgets with different parents into one coordinate system so that their edges can be
// compared. QWidget::mapTo needs `window` to be an ancestor of `widget`.
QRect in_window(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

TEST_F(Workflow, TheWindowIsLaidOutLeftToRightWithItsGaps) {
    make_app();
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Nivelux"));
    EXPECT_EQ(app->size(), QSize(1024, 768));
    EXPECT_EQ(app->minimumSize(), QSize(800, 600));

    const QWidget* w = app.get();
    // The expected order from left to right; the CLAHE buttons and then their label are appended
    // below, and each entry must end before the next one begins.
    QList<QWidget*> order{probe().btn_upload(), probe().btn_save(), probe().btn_about(),
                          probe().spinner()};
    for (const auto& [clip, button] : probe().clahe_buttons()) {
        EXPECT_EQ(button->text(), QString::number(clip, 'f', 1));
        order << button;
    }
    QLabel* clahe_label = nullptr;
    for (QLabel* label : app->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("CLAHE clip limit")) {
            clahe_label = label;
        }
    }
    // Stops the test here if no label has that text, because the pointer is dereferenced by the
    // geometry checks that follow.
    ASSERT_NE(clahe_label, nullptr);
    order << clahe_label;
    for (int i = 1; i < order.size(); ++i) {
        EXPECT_LT(in_window(order[i - 1], w).right(), in_window(order[i], w).left()) << i;
    }
    EXPECT_EQ(probe().clahe_buttons().size(), 6u);

    const QRect upload = in_window(probe().btn_upload(), w);
    const QRect save = in_window(probe().btn_save(), w);
    const QRect about = in_window(probe().btn_about(), w);
    const QRect spinner = in_window(probe().spinner(), w);
    const QRect label = in_window(clahe_label, w);
    EXPECT_EQ(upload.left(), 10);
    // QRect::right() is left + width - 1, the last column inside the widget, hence the extra 1: a
    // button covering columns 10 to 89 and a next one starting at 95 give 95 - 89 - 1 = 5.
    EXPECT_EQ(save.left() - upload.right() - 1, 5);
    EXPECT_EQ(w->width() - 1 - label.right(), 15);  // its own 5 px, then the toolbar's 10 px
    // About sits in the middle of the stretch between Save (+5 px) and the spinner.
    EXPECT_NEAR(about.center().x(), (save.right() + 6 + spinner.left()) / 2.0, 1.0);
    // The row centres each of them vertically; a centre lies half a pixel off when the row's
    // height and the widget's differ by an odd number, and which of them do depends on the fonts.
    EXPECT_NEAR(upload.center().y(), label.center().y(), 1);
    EXPECT_NEAR(upload.center().y(), spinner.center().y(), 1);

    const QRect canvas = in_window(probe().canvas(), w);
    EXPECT_EQ(canvas.left(), 10);
    // The last column of the window is width - 1, so at 1024 px the canvas has to end at column
    // 1013: 1023 - 1013 = 10.
    EXPECT_EQ(w->width() - 1 - canvas.right(), 10);
    EXPECT_GT(canvas.height(), 400);

    int previous_centre = 0;
    for (SteppedSlider* slider : {probe().p_slider(), probe().q_slider(), probe().K_slider()}) {
        // The slider's parent is the frame of the whole control, so the column is measured by that
        // frame and not by the trough alone.
        const QRect frame = in_window(slider->parentWidget(), w);
        EXPECT_GT(frame.center().x(), previous_centre);
        previous_centre = frame.center().x();
        EXPECT_GE(slider->width(), 150);
    }
    // Three columns of equal weight: the controls sit at the thirds' centres.
    EXPECT_NEAR(in_window(probe().q_slider()->parentWidget(), w).center().x(), w->width() / 2, 3);
    // K reads 0.04 in a new window but 0.040 once a picture has been opened. Later tests use this
    // difference to tell whether the reset has run.
    EXPECT_EQ(labels(), (QStringList{"p=0.34", "q=0.60", "K=0.04"}));
}

TEST_F(Workflow, ASliderReleaseBeforeAnyImageOnlyRewritesItsLabel) {
    make_app();
    // A click at the right end of the trough moves q by one step, from 0.60 to 0.62, and not to
    // the place clicked.
    QTest::mouseClick(probe().q_slider(), Qt::LeftButton, {}, trough_right_end(probe().q_slider()));
    EXPECT_EQ(probe().q_slider()->var->text(), QStringLiteral("q=0.62"));
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(view().proc_image().empty());
}

TEST_F(Workflow, OpeningRestoresThePictureAndResetsTheSliders) {
    make_app();
    // Moves p off its default first; otherwise p=0.34 after opening would not show that the
    // sliders were reset.
    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    const cv::Mat picture = test_picture();
    const auto path = write_file("fundus.png", picture);
    open(path);
    // Checked without waiting: the window is already busy when open() returns, before the result
    // can have been handled.
    EXPECT_TRUE(app->is_busy());
    EXPECT_FALSE(probe().spinner()->text().isEmpty());
    ASSERT_TRUE(wait_idle());

    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].title, QStringLiteral("Selecciona imagen"));
    EXPECT_EQ(dialogs.opened[0].folder, QDir::homePath() + QStringLiteral("/Desktop"));
    EXPECT_EQ(dialogs.opened[0].filters,
              (QList<FileFilter>{{"Imágenes", "*.jpg *.png *.bmp *.tif *.dcm"}, {"Todos", "*.*"}}));
    EXPECT_EQ(probe().upload_dir(), folder.path());
    EXPECT_EQ(probe().file_path(), path);
    EXPECT_EQ(labels(), (QStringList{"p=0.34", "q=0.60", "K=0.040"}));
    EXPECT_TRUE(probe().spinner()->text().isEmpty());

    // Computed directly from the picture in memory with the default slider values, so the
    // comparison covers the window's own path from reading the file to showing both versions.
    const cv::Mat restored = restore_image_frequency_domain(picture, 0.34, 0.6, 0.04);
    EXPECT_TRUE(same(view().orig_image(), to_rgb(picture)));
    EXPECT_TRUE(same(view().proc_image(), to_rgb(restored)));
    EXPECT_EQ(view().view_mode(), ViewMode::procesada);

    // The value stays 0.04 but the label loses its trailing zero, since a release rewrites it in
    // the slider's own format. The click also starts a restoration, which must end before Upload
    // is enabled again.
    click_knob(probe().K_slider());
    EXPECT_EQ(probe().K_slider()->var->text(), QStringLiteral("K=0.04"));
    ASSERT_TRUE(wait_idle());

    dialogs.open_answers.clear();
    QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);  // cancelled
    ASSERT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[1].folder, QString::fromStdString(folder.path().string()));
    // A reset would have brought back K=0.040, so the shorter text shows that cancelling left the
    // sliders alone.
    EXPECT_EQ(probe().K_slider()->var->text(), QStringLiteral("K=0.04"));
    EXPECT_FALSE(app->is_busy());
}

// Each of these starts a restoration with the values the sliders already had.
TEST_F(Workflow, AKnobClickOrAnArrowAtTheEndRestoresAgainWithUnchangedValues) {
    // `labels` is the text expected right after the action, and `values` are the p, q and K that
    // the restoration it starts must receive. K keeps its 0.040 in the cases that don't touch its
    // slider.
    const struct {
        const char* name;
        std::function<void()> act;
        QStringList labels;
        std::tuple<double, double, double> values;
    } actions[] = {
        {"knob click on q",
         [this] { click_knob(probe().q_slider()); },
         {"p=0.34", "q=0.60", "K=0.040"},
         {0.34, 0.6, 0.04}},
        {"K down at its bottom",
         [this] {
             // Places K at its lower end first, so the arrow has no room to move and the
             // restoration must receive 0.01 again.
             probe().K_slider()->set(0.01);
             press_arrow(probe().K_slider(), QStringLiteral("↓"));
         },
         {"p=0.34", "q=0.60", "K=0.01"},
         {0.34, 0.6, 0.01}},
        {"p up at its top",
         [this] {
             probe().p_slider()->set(0.44);
             press_arrow(probe().p_slider(), QStringLiteral("↑"));
         },
         {"p=0.44", "q=0.60", "K=0.040"},
         {0.44, 0.6, 0.04}},
    };
    const cv::Mat picture = test_picture();
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        // Fresh for each case, so the numbering starts over: call 0 belongs to opening the file
        // and call 1 to the action.
        ManualRestorations restorations;
        make_app(restorations.operations());
        open(write_file("fundus.png", picture));
        ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
        // The opening's job has to end before the action: the sliders are inactive while the
        // window is busy, and a busy state left over from opening would satisfy the check after
        // the action by itself.
        restorations.finish(0, uniform(picture, 10));
        ASSERT_TRUE(wait_idle());

        action.act();
        EXPECT_TRUE(app->is_busy());
        EXPECT_EQ(labels(), action.labels);
        ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
        const auto call = restorations.call(1);
        // Compares the doubles exactly, so a value that was rounded or stepped on its way to the
        // restoration fails.
        EXPECT_EQ(std::tuple(call.p, call.q, call.K), action.values);
        restorations.finish(1, uniform(picture, 20));
        ASSERT_TRUE(wait_idle());
    }
}

// The window's jobs all start at once but compute one after the other, so each press's result
// shows in turn and the last one pressed stays on screen.
TEST_F(Workflow, JobsComputeOneAtATime) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    // The arrows stay enabled while the window is busy, so these two presses add jobs behind the
    // opening's restoration, which is still held.
    press_arrow(probe().K_slider(), QStringLiteral("↑"));
    press_arrow(probe().K_slider(), QStringLiteral("↑"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(wait_for([&] { return restorations.started() == i + 1; }));
        QTest::qWait(300);  // long enough for a job that could start beside it to have started
        // While call i is held, the next one must not have begun. With i = 0, three jobs have been
        // asked for but only one has started.
        EXPECT_EQ(restorations.started(), i + 1);
        restorations.finish(i, uniform(picture, 10 + i));
        // Waits for the picture and not for the idle state, because one result can end the busy
        // state while other jobs remain. The grey levels 10, 11 and 12 tell the three results
        // apart.
        ASSERT_TRUE(wait_for([&] { return same(view().proc_image(), uniform(picture, 10 + i)); }));
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().proc_image(), uniform(picture, 12)));
}

// Jobs that compute side by side may end in any order.
TEST_F(Workflow, ResultsAreAppliedInTheOrderTheJobsFinish) {
    ManualRestorations restorations;
    // The 3 lets jobs compute side by side; without that argument they run one at a time, and the
    // second call would not start while the first is held.
    make_app(restorations.operations(), 3);
    const cv::Mat first = test_picture();
    const cv::Mat second = test_picture(CV_8UC3, 30, 40);
    open(write_file("first.png", first));
    press_arrow(probe().K_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    // The two jobs compute side by side, so either may reach the restoration first; the arrow's
    // job is the one asked for K=0.07.
    const int earlier = restorations.call(0).K == 0.04 ? 0 : 1;
    // Calls are numbered 0 and 1 by when they started, so 1 - earlier gives the other one.
    const int later = 1 - earlier;
    EXPECT_DOUBLE_EQ(restorations.call(earlier).K, 0.04);
    EXPECT_DOUBLE_EQ(restorations.call(later).K, 0.07);

    // The later job ends first: its result is shown and the busy state ends.
    restorations.finish(later, uniform(first, 70));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().proc_image(), uniform(first, 70)));

    // A new image is opened and shown while the first job still runs.
    open(write_file("second.png", second));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 3; }));
    // Numbers 0 and 1 are already taken, so the new picture's restoration can only be call 2.
    EXPECT_TRUE(same(restorations.call(2).image, second));
    restorations.finish(2, uniform(second, 90));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().proc_image(), uniform(second, 90)));

    // The first job, with the first image and older values, ends last and stays on screen.
    EXPECT_TRUE(same(restorations.call(earlier).image, first));
    restorations.finish(earlier, uniform(first, 30));
    // The window is already idle, so wait_idle() would prove nothing here; only the change of
    // picture shows that the late result has arrived.
    ASSERT_TRUE(wait_for([&] { return same(view().proc_image(), uniform(first, 30)); }));
    // A result brings its own original along, so both views return to the first picture together.
    EXPECT_TRUE(same(view().orig_image(), to_rgb(first)));
    EXPECT_FALSE(app->is_busy());
}

TEST_F(Workflow, AResultThatArrivesAfterTheWindowIsGoneIsDropped) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    // The job must be inside the restoration before the window is destroyed, so that its
    // completion really comes after the window is gone.
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    app.reset();
    // A failure is the completion that would show itself: it would open an error box.
    restorations.fail(0);
    // This shows only that the call has returned on its worker, not that its completion has been
    // handled; the second window below settles that.
    ASSERT_TRUE(wait_for([&] { return restorations.returned() == 1; }));

    // Completions are handled in the order they were posted: once a second window has its
    // result, the first window's has been handled too.
    make_app(restorations.operations());
    // The same ManualRestorations serves both windows, so the numbering continues and this
    // window's restoration is call 1.
    open(write_file("other.png", picture));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    restorations.finish(1, uniform(picture, 60));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().proc_image(), uniform(picture, 60)));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(Workflow, AGreyFileIsShownWithThreeEqualChannels) {
    make_app();
    cv::Mat grey(40, 50, CV_8UC1);
    // The upper bound of randu is exclusive, so the pixels range from 0 to 254.
    cv::randu(grey, 0, 255);
    open(write_file("grey.png", grey));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(probe().img().channels(), 3);
    for (const cv::Mat& shown : {view().orig_image(), view().proc_image()}) {
        ASSERT_EQ(shown.type(), CV_8UC3);
        std::vector<cv::Mat> planes;
        cv::split(shown, planes);
        // NORM_INF is the largest absolute difference, so 0 means that every pixel matches.
        // Comparing plane 0 with both others covers all three.
        EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0.0);
    }
}

TEST_F(Workflow, AFileWithAlphaIsRestoredInFourChannelsAndShownInThree) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture(CV_8UC4);
    open(write_file("alpha.png", picture));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    EXPECT_TRUE(same(restorations.call(0).image, picture));
    // Computed here and handed over through finish(), so the window is sure to receive a
    // four-channel result and has to reduce it to three for display itself.
    const cv::Mat restored = restore_image_frequency_domain(picture, 0.34, 0.6, 0.04);
    ASSERT_EQ(restored.channels(), 4);
    restorations.finish(0, restored);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(same(view().orig_image(), to_rgb(picture)));
    EXPECT_TRUE(same(view().proc_image(), to_rgb(restored)));
}

TEST_F(Workflow, AFailedOpenKeepsThePictureAndItsSettings) {
    make_app();
    const cv::Mat picture = test_picture();
    const auto good = write_file("fundus.png", picture);
    open(good);
    ASSERT_TRUE(wait_idle());
    // Takes q from 0.60 to 0.58, so that a reset by the failed open would be noticed.
    press_arrow(probe().q_slider(), QStringLiteral("↓"));
    ASSERT_TRUE(wait_idle());
    const cv::Mat shown = view().proc_image();

    std::filesystem::create_directory(folder / "other");
    const auto bad = folder / "other" / "notes.png";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // open() reads it. The .png name is valid, and only the content fails to decode.
    std::ofstream(bad) << "not an image";
    open(bad);
    // No wait is needed, as the error is already reported when open() returns and no job is
    // started.
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No es imagen válida"));
    EXPECT_FALSE(app->is_busy());
    EXPECT_EQ(labels(), (QStringList{"p=0.34", "q=0.58", "K=0.040"}));
    // The folder for the next dialog follows the file that was picked even though it failed, while
    // the current file path stays with the good picture.
    EXPECT_EQ(probe().upload_dir(), folder / "other");
    EXPECT_EQ(probe().file_path(), good);
    EXPECT_TRUE(same(probe().img(), picture));
    EXPECT_TRUE(same(view().proc_image(), shown));
}

TEST_F(Workflow, AFailedJobLeavesTheBusyStateAndKeepsThePicture) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    // Gives the window a known result, grey level 50, that the failure afterwards must leave on
    // screen.
    restorations.finish(0, uniform(picture, 50));
    ASSERT_TRUE(wait_idle());

    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(app->is_busy());
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    restorations.fail(1);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo procesar la imagen"));
    EXPECT_TRUE(same(view().proc_image(), uniform(picture, 50)));
    EXPECT_TRUE(probe().spinner()->text().isEmpty());
    EXPECT_TRUE(probe().btn_save()->isEnabled());
    EXPECT_TRUE(probe().p_slider()->is_active());
}

TEST_F(Workflow, TheBusyStateDisablesOnlyUploadSaveAndTheSliders) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(app->is_busy());
    EXPECT_FALSE(probe().btn_upload()->isEnabled());
    EXPECT_FALSE(probe().btn_save()->isEnabled());
    for (SteppedSlider* slider : {probe().p_slider(), probe().q_slider(), probe().K_slider()}) {
        EXPECT_FALSE(slider->is_active());
        // The arrows sit beside the slider in its frame, so they are looked up through its parent.
        // They stay enabled although the slider itself is inactive.
        for (QPushButton* arrow : slider->parentWidget()->findChildren<QPushButton*>()) {
            EXPECT_TRUE(arrow->isEnabled());
        }
    }
    EXPECT_TRUE(probe().btn_about()->isEnabled());
    for (const auto& [clip, button] : probe().clahe_buttons()) {
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_TRUE(probe().spinner()->_running);
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    // Ends the held call, so that no job is still waiting when the test finishes.
    restorations.finish(0, uniform(picture, 50));
}

}  // namespace
}  // namespace nivelux
