// What the view shows and Save writes when CLAHE presses and restorations overlap: always the
// library's own results for the photo and the settings on screen, whatever order jobs end in.
#include "app/app_fixture.h"
#include "app/gated_operations.h"
#include "app/gated_reads.h"
#include "app/manual_restorations.h"
#include "enhance/apply_clahe_color.h"
#include "enhance/restore_image_frequency_domain.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/start_window.h"

namespace nivelux {
namespace {

// What makes the window restore again.
enum class Trigger { open, release, arrow };
// When CLAHE 2.0 is pressed: on the previous restoration before the trigger, while the
// trigger's restoration computes, or once its result is shown.
enum class Press { before, during, after };

struct Case {
    Trigger trigger;
    Press press;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const char* triggers[] = {"Open", "Release", "Arrow"};
    const char* presses[] = {"Before", "During", "After"};
    return std::string(triggers[static_cast<int>(info.param.trigger)]) +
           presses[static_cast<int>(info.param.press)];
}

// The photo and settings a restoration was asked for, and the name its file stem gives.
struct Expected {
    cv::Mat photo;
    double p = 0.34, q = 0.6, K = 0.04;
    std::string stem;

    cv::Mat restored_bgr() const { return restore_image_frequency_domain(photo, p, q, K); }
    cv::Mat clahe_bgr(double clip) const {
        return apply_clahe_color(restored_bgr(), clip, cv::Size(8, 8));
    }
};

// Large enough that every clip limits the histograms differently: OpenCV's limit is the clip
// times a tile's pixels over 256, at least 1, and here a tile holds 24 x 32 pixels.
cv::Mat fundus_photo() {
    return test_picture(CV_8UC3, 192, 256);
}

class ClaheAndRestorations : public AppFixture {
protected:
    void make_gated_app(int jobs_computing_at_once = App::kJobsComputingAtOnce) {
        make_app(gate.operations(), jobs_computing_at_once);
    }

    // Lets every gated call run as it starts, until no job is left to hand a result back.
    void run_jobs_to_end() {
        ASSERT_TRUE(wait_for([this] {
            for (; released < gate.started(); ++released) {
                gate.release(released);
            }
            return !app->has_jobs_running();
        }));
    }

    void open_and_restore(const Expected& photo) {
        open(write_file(photo.stem + ".png", photo.photo));
        run_jobs_to_end();
    }

    void wait_started(int calls) {
        ASSERT_TRUE(wait_for([&] { return gate.started() == calls; }));
    }

    // The view holds `photo`'s source and restoration, with its CLAHE at `clip` on screen if
    // given, and Save proposes the matching name and writes the version on screen.
    void expect_shown_and_saved(const Expected& photo, std::optional<double> clip) {
        EXPECT_FALSE(app->is_busy());
        EXPECT_TRUE(same(view().orig_image(), to_rgb(photo.photo)));
        EXPECT_TRUE(same(view().proc_image(), to_rgb(photo.restored_bgr())));
        const cv::Mat expected_bgr = clip ? photo.clahe_bgr(*clip) : photo.restored_bgr();
        if (clip) {
            EXPECT_EQ(view().view_mode(), ViewMode::clahe);
            EXPECT_TRUE(same(view().clahe_image(), to_rgb(expected_bgr)));
            EXPECT_EQ(sunken_buttons(), std::vector<double>{*clip});
        } else {
            EXPECT_EQ(view().view_mode(), ViewMode::procesada);
            EXPECT_TRUE(view().clahe_image().empty());
            EXPECT_TRUE(sunken_buttons().empty());
        }

        const std::string name = photo.stem + (clip ? "c" : "p") + ".png";
        dialogs.save_answers.push_back(QString::fromStdString((folder / name).string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        ASSERT_TRUE(wait_jobs_done());
        ASSERT_FALSE(dialogs.saved.empty());
        EXPECT_EQ(dialogs.saved.back().initial_name.toStdString(), name);
        EXPECT_TRUE(same(cv::imread((folder / name).string(), cv::IMREAD_UNCHANGED), expected_bgr));
    }

    GatedOperations gate;
    int released = 0;
};

class EveryTriggerAndPress : public ClaheAndRestorations,
                             public ::testing::WithParamInterface<Case> {
protected:
    // Starts the trigger's restoration and says what it is asked to compute.
    Expected trigger(Trigger kind, const Expected& before) {
        Expected after = before;
        switch (kind) {
            case Trigger::open:
                after = {test_picture(CV_8UC3, 128, 160), 0.34, 0.6, 0.04, "retina"};
                open(write_file("retina.png", after.photo));
                break;
            case Trigger::release:
                // A click in the trough steps q once toward the pointer, then releases.
                QTest::mouseClick(probe().q_slider(), Qt::LeftButton, {},
                                  trough_right_end(probe().q_slider()));
                after.q = 0.62;
                break;
            case Trigger::arrow:
                press_arrow(probe().p_slider(), QStringLiteral("↑"));
                after.p = 0.36;
                break;
        }
        return after;
    }
};

TEST_P(EveryTriggerAndPress, ShowAndSaveOnlyWhatBelongsToThePictureOnScreen) {
    const Case c = GetParam();
    make_gated_app();
    const Expected first{fundus_photo(), 0.34, 0.6, 0.04, "fundus"};
    open_and_restore(first);

    Expected now;
    switch (c.press) {
        case Press::before:
            press_clahe(2.0);
            run_jobs_to_end();
            now = trigger(c.trigger, first);
            run_jobs_to_end();
            expect_shown_and_saved(now, std::nullopt);
            return;
        case Press::during:
            now = trigger(c.trigger, first);
            wait_started(2);
            press_clahe(2.0);
            EXPECT_TRUE(app->is_busy());
            run_jobs_to_end();
            break;
        case Press::after:
            now = trigger(c.trigger, first);
            run_jobs_to_end();
            press_clahe(2.0);
            run_jobs_to_end();
            break;
    }
    EXPECT_EQ(gate.started(), 3);
    EXPECT_EQ(gate.kind(2), GatedOperations::Kind::clahe);
    expect_shown_and_saved(now, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryTriggerAndPress,
    ::testing::Values(Case{Trigger::open, Press::before}, Case{Trigger::open, Press::during},
                      Case{Trigger::open, Press::after}, Case{Trigger::release, Press::before},
                      Case{Trigger::release, Press::during}, Case{Trigger::release, Press::after},
                      Case{Trigger::arrow, Press::before}, Case{Trigger::arrow, Press::during},
                      Case{Trigger::arrow, Press::after}),
    case_name);

// How the second photo is opened, and when CLAHE 2.0 is pressed around it: before the open,
// while the file is read, while its first restoration computes, or once it is shown.
enum class Opener { upload, page_down, drop, command_line };
enum class Moment { before, reading, restoring, after };

using OpenCase = std::tuple<Opener, Moment>;

std::string open_case_name(const ::testing::TestParamInfo<OpenCase>& info) {
    const char* openers[] = {"Upload", "PageDown", "Drop", "CommandLine"};
    const char* moments[] = {"Before", "Reading", "Restoring", "After"};
    return std::string(openers[static_cast<int>(std::get<0>(info.param))]) +
           moments[static_cast<int>(std::get<1>(info.param))];
}

class EveryOpenerAndMoment : public ClaheAndRestorations,
                             public ::testing::WithParamInterface<OpenCase> {
protected:
    void open_with(Opener opener, const std::filesystem::path& path) {
        switch (opener) {
            case Opener::upload:
                dialogs.open_answers.push_back(QString::fromStdString(path.string()));
                QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);
                break;
            case Opener::page_down: {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : app.get(), Qt::Key_PageDown);
                break;
            }
            case Opener::drop: {
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
                QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton,
                                      Qt::NoModifier);
                QApplication::sendEvent(app.get(), &enter);
                QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton,
                                Qt::NoModifier);
                QApplication::sendEvent(app.get(), &drop);
                break;
            }
            case Opener::command_line:
                start_window(*app, path);
                break;
        }
    }

    // Lets the gated calls before number `count` run.
    void release_calls(int count) {
        for (; released < count; ++released) {
            gate.release(released);
        }
    }

    GatedReads reads;
};

TEST_P(EveryOpenerAndMoment, TheOpenIsNeverLostAndACLAHEAskedForAfterItAppliesToIt) {
    const auto [opener, moment] = GetParam();
    make_gated_app();
    app->set_image_reader(reads.reader());
    const Expected second{test_picture(CV_8UC3, 128, 160), 0.34, 0.6, 0.04, "b_retina"};
    const auto second_path = write_file("b_retina.png", second.photo);

    // The first photo on screen; the command line has none, as the program has just started.
    if (opener != Opener::command_line) {
        const Expected first{fundus_photo(), 0.34, 0.6, 0.04, "a_fundus"};
        reads.allow(1);
        dialogs.open_answers.push_back(
            QString::fromStdString(write_file("a_fundus.png", first.photo).string()));
        QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);
        run_jobs_to_end();
    }
    if (moment == Moment::before) {
        press_clahe(2.0);
        run_jobs_to_end();
    }

    const int reads_before = reads.started();
    const int calls_before = gate.started();
    open_with(opener, second_path);
    ASSERT_TRUE(wait_for([&] { return reads.started() == reads_before + 1; }));
    if (moment == Moment::reading) {
        press_clahe(2.0);
        EXPECT_TRUE(app->is_busy());
    }
    reads.allow(reads_before + 1);
    if (moment == Moment::restoring) {
        wait_started(calls_before + 1);
        press_clahe(2.0);
    }
    run_jobs_to_end();
    if (moment == Moment::after) {
        press_clahe(2.0);
        run_jobs_to_end();
    }

    EXPECT_EQ(probe().file_path(), second_path);
    EXPECT_TRUE(app->status_file()->text().startsWith(QStringLiteral("b_retina.png")))
        << app->status_file()->text().toStdString();
    // Page Down carries the selection to the next photo; the other openers start afresh.
    const bool cleared = moment == Moment::before && opener != Opener::page_down;
    expect_shown_and_saved(second, cleared ? std::nullopt : std::optional(2.0));
}

INSTANTIATE_TEST_SUITE_P(Table, EveryOpenerAndMoment,
                         ::testing::Combine(::testing::Values(Opener::upload, Opener::page_down,
                                                              Opener::drop, Opener::command_line),
                                            ::testing::Values(Moment::before, Moment::reading,
                                                              Moment::restoring, Moment::after)),
                         open_case_name);

// With jobs computing side by side, a CLAHE of the previous restoration can end after the new
// restoration is shown: it is dropped, and the CLAHE pressed meanwhile applies to the new one.
TEST_F(ClaheAndRestorations, AnEnhancementOfAReplacedPictureIsNeverShown) {
    make_gated_app(3);
    const Expected first{fundus_photo(), 0.34, 0.6, 0.04, "fundus"};
    open_and_restore(first);

    press_clahe(3.0);
    wait_started(2);
    press_arrow(probe().p_slider(), QStringLiteral("↑"));
    Expected stepped = first;
    stepped.p = 0.36;
    wait_started(3);
    press_clahe(1.0);

    gate.release(2);  // the restoration ends first, and the CLAHE pressed during it starts
    wait_started(4);
    gate.release(3);
    ASSERT_TRUE(wait_for([&] { return !view().clahe_image().empty(); }));
    gate.release(1);  // the first CLAHE, on a picture no longer shown, ends last
    released = 4;
    run_jobs_to_end();
    expect_shown_and_saved(stepped, 1.0);
}

TEST_F(ClaheAndRestorations, ThePressDuringTheFirstRestorationEnhancesItsResult) {
    make_gated_app();
    const Expected photo{fundus_photo(), 0.34, 0.6, 0.04, "fundus"};
    open(write_file("fundus.png", photo.photo));
    press_clahe(1.5);
    run_jobs_to_end();
    expect_shown_and_saved(photo, 1.5);
}

// A restoration that fails leaves the previous photo on screen: Save names that photo, and a
// CLAHE pressed while it ran is dropped rather than applied to the wrong picture.
TEST_F(AppFixture, AfterAFailedRestorationSaveNamesThePhotoOnScreen) {
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat first = test_picture();
    open(write_file("fundus.png", first));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    restorations.finish(0, first);
    ASSERT_TRUE(wait_idle());

    open(write_file("retina.png", test_picture(CV_8UC3, 96, 128)));
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    press_clahe(2.0);
    restorations.fail(1);
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(sunken_buttons().empty());
    EXPECT_TRUE(view().clahe_image().empty());
    EXPECT_FALSE(app->is_busy());

    const auto target = folder / "fundusp.png";
    dialogs.save_answers.push_back(QString::fromStdString(target.string()));
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    ASSERT_TRUE(wait_jobs_done());
    ASSERT_EQ(dialogs.saved.size(), 1u);
    EXPECT_EQ(dialogs.saved[0].initial_name, QStringLiteral("fundusp.png"));
    EXPECT_TRUE(same(cv::imread(target.string(), cv::IMREAD_UNCHANGED), first));
}

}  // namespace
}  // namespace nivelux
