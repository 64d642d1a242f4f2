/*
 * Sends drag and drop events straight to the main window and checks both its answer and what it
 * opens afterwards. The answer is read from the event as soon as it has been handled, while the
 * opening goes on in the event loop, so the tests process events or wait before they look at the
 * picture, the path or the errors. The helpers need a window, so each test calls make_app first.
 * Between them the tests cover a picture, a file that is none, several items, items that are not
 * local, proposed moves and a busy window.
 */
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <fstream>

#include "app/app_fixture.h"
#include "app/manual_restorations.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {
namespace {

QUrl file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Files dragged from a file manager onto the main window.
class Dropping : public AppFixture {
protected:
    // State of the event once the window has handled it; the action is what a file manager would
    // be told to carry out.
    struct Answer {
        bool accepted;
        Qt::DropAction action;
    };

    // What the window answers when the drag enters it. The user may hold Shift, which proposes
    // moving the files.
    Answer drag_enter(const QList<QUrl>& urls, Qt::DropAction proposed = Qt::CopyAction) {
        QMimeData data;
        data.setUrls(urls);
        // All three actions are on offer, so an answer of copy is the window's own choice and not
        // the only one possible.
        QDragEnterEvent event(QPoint(500, 400), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
                              &data, Qt::LeftButton, Qt::NoModifier);
        // Stands in for the modifier key. accept() alone leaves this action as it is, so a window
        // that did no more would answer with the move.
        event.setDropAction(proposed);
        QApplication::sendEvent(app.get(), &event);
        return {event.isAccepted(), event.dropAction()};
    }

    Answer drop(const QList<QUrl>& urls, Qt::DropAction proposed = Qt::CopyAction) {
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(500, 400), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                         Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(proposed);
        QApplication::sendEvent(app.get(), &event);
        return {event.isAccepted(), event.dropAction()};
    }

    // A drag that enters and is let go, then the events that follow the drop.
    bool drag_and_drop(const QList<QUrl>& urls) {
        // Both answers are taken before they are combined; joining the calls with && would skip
        // the drop whenever the enter was refused.
        const bool entered = drag_enter(urls).accepted;
        const bool dropped = drop(urls).accepted;
        // Lets the work that the drop has queued begin, so that a wait_idle() after it does not
        // find the window idle too early.
        QApplication::processEvents();
        return entered && dropped;
    }

    // The folder in the name must exist already. The temporary stream closes at the end of its
    // statement, so the text is on disk before the path is used.
    std::filesystem::path write_text(const std::string& name) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << "not a picture\n";
        return path;
    }
};

// The second picture comes from another folder onto a window whose view was zoomed, panned and
// showing a CLAHE version: it opens as Upload would open it.
TEST_F(Dropping, AnImageFileOpensAsUploadWouldOpenIt) {
    make_app();
    const cv::Mat first = test_picture();
    open(write_file("first.png", first));
    ASSERT_TRUE(wait_idle());
    press_clahe(2.0);
    ASSERT_TRUE(wait_idle());
    // Moves p away from its initial 0.34, so that the label check below can tell a reset from a
    // value that never changed.
    QTest::mouseClick(probe().p_slider(), Qt::LeftButton, {}, trough_right_end(probe().p_slider()));
    ASSERT_TRUE(wait_idle());
    probe().canvas()->zoom_step(true);
    view().set_offset_x(40);
    // The zoom at which the first picture fits, not the one just stepped to; it is kept for
    // comparison with the second picture.
    const double fitted = view().base_zoom().value();

    std::filesystem::create_directory(folder / "photos");
    const cv::Mat second = test_picture(CV_8UC3, 24, 32);
    const auto path = write_file("photos/second.png", second);
    EXPECT_TRUE(drag_and_drop({file_url(path)}));
    ASSERT_TRUE(wait_idle());

    EXPECT_EQ(dialogs.opened.size(), 1u);  // only the Upload before
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(probe().file_path(), path);
    // Dropping also moves the folder Upload starts from, as choosing the file there would.
    EXPECT_EQ(probe().upload_dir(), folder / "photos");
    EXPECT_EQ(labels(), (QStringList{"p=0.34", "q=0.60", "K=0.040"}));
    EXPECT_TRUE(sunken_buttons().empty());
    EXPECT_FALSE(probe().clahe_clip().has_value());
    // Computed with the initial settings, so a p left over from the first picture would give other
    // pixels.
    const cv::Mat restored = restore_image_frequency_domain(second, 0.34, 0.6, 0.04);
    EXPECT_TRUE(same(view().orig_image(), to_rgb(second)));
    EXPECT_TRUE(same(view().proc_image(), to_rgb(restored)));
    EXPECT_EQ(view().view_mode(), ViewMode::procesada);
    EXPECT_DOUBLE_EQ(view().zoom(), 2 * fitted);  // half the size fits at twice the zoom
    EXPECT_EQ(view().offset_x(), 0);
}

TEST_F(Dropping, AFileThatIsNoImageShowsTheUploadError) {
    make_app();
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_idle());
    // Takes q from 0.60 to 0.62, so that labels kept after the failure differ from labels reset to
    // their initial values.
    press_arrow(probe().q_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(wait_idle());
    std::filesystem::create_directory(folder / "notes");
    const auto notes = write_text("notes/readme.txt");

    EXPECT_TRUE(drag_and_drop({file_url(notes)}));
    // Waits for the opening to end as well as for the error, since the checks below need a settled
    // window.
    ASSERT_TRUE(wait_for([&] { return !dialogs.errors.empty() && !app->is_opening(); }));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No es imagen válida"));
    // The folder follows the dropped file even though it could not be opened; only the picture and
    // its path stay.
    EXPECT_EQ(probe().upload_dir(), folder / "notes");
    EXPECT_EQ(labels(), (QStringList{"p=0.34", "q=0.62", "K=0.040"}));
    EXPECT_EQ(probe().file_path(), folder / "fundus.png");  // the picture before stays
    EXPECT_FALSE(app->is_busy());
}

// Items that are not local files are passed over, without making the whole drop fail.
TEST_F(Dropping, OfSeveralItemsTheFirstLocalFileOpens) {
    make_app();
    const auto first = write_file("first.png", test_picture());
    const auto second = write_file("second.png", test_picture(CV_8UC3, 20, 20));
    const QUrl web(QStringLiteral("https://example.org/fundus.png"));
    const struct {
        const char* name;
        QList<QUrl> urls;
    } cases[] = {
        {"two files", {file_url(first), file_url(second)}},
        {"a web link before the files", {web, file_url(first), file_url(second)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases expect the same path, so without this the second would pass on what the first
        // had left behind.
        probe().forget_file_path();
        EXPECT_TRUE(drag_and_drop(c.urls));
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(probe().file_path(), first);
    }
}

TEST_F(Dropping, WhatHoldsNoLocalFileIsRefused) {
    make_app();
    const QList<QUrl> nothing_local[] = {
        {QUrl(QStringLiteral("https://example.org/fundus.png"))},
        {},
    };
    // The drop is sent although the enter was refused, because the window has to judge each event
    // by itself.
    for (const QList<QUrl>& urls : nothing_local) {
        EXPECT_FALSE(drag_enter(urls).accepted);
        EXPECT_FALSE(drop(urls).accepted);
    }
    // Gives an opening queued by mistake the chance to show before the checks that nothing
    // happened.
    QApplication::processEvents();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(view().proc_image().empty());
}

// Whatever the user proposes, the window only reads the file: a "move" accepted here would
// have the file manager delete the photo.
TEST_F(Dropping, TheFileIsCopiedNeverMoved) {
    make_app();
    const auto path = write_file("fundus.png", test_picture());
    for (const Qt::DropAction proposed : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
        const Answer entered = drag_enter({file_url(path)}, proposed);
        EXPECT_TRUE(entered.accepted);
        EXPECT_EQ(entered.action, Qt::CopyAction) << proposed;
    }
    // Only one file is really dropped, with the move proposed, as that is the case in which the
    // photo could be lost.
    const Answer dropped = drop({file_url(path)}, Qt::MoveAction);
    EXPECT_TRUE(dropped.accepted);
    EXPECT_EQ(dropped.action, Qt::CopyAction);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Refused as a disabled Upload would refuse: nothing opens, no job starts.
TEST_F(Dropping, WhileBusyDropsAreRefused) {
    // A restoration ends only when the test calls finish() with its index, so the window stays
    // busy for as long as the checks need.
    ManualRestorations restorations;
    make_app(restorations.operations());
    const cv::Mat picture = test_picture();
    const auto first = write_file("first.png", picture);
    const auto second = write_file("second.png", picture);
    open(first);
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 1; }));
    ASSERT_TRUE(app->is_busy());

    EXPECT_FALSE(drag_enter({file_url(second)}).accepted);
    EXPECT_FALSE(drop({file_url(second)}).accepted);
    QApplication::processEvents();
    EXPECT_EQ(probe().file_path(), first);
    EXPECT_EQ(restorations.started(), 1);

    // A drag that entered before the job started is let go during it.
    restorations.finish(0, uniform(picture, 50));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(drag_enter({file_url(second)}).accepted);
    // Starts the second job after the enter was accepted, so the refusal below shows that the drop
    // is judged anew and not by the earlier answer.
    click_knob(probe().q_slider());
    ASSERT_TRUE(app->is_busy());
    EXPECT_FALSE(drop({file_url(second)}).accepted);
    QApplication::processEvents();
    EXPECT_EQ(probe().file_path(), first);
    // Being busy does not yet mean that the restoration has started; finish(1) needs it to be
    // there.
    ASSERT_TRUE(wait_for([&] { return restorations.started() == 2; }));
    // Ends the job still held, so that none is left waiting when the fixture goes.
    restorations.finish(1, uniform(picture, 60));
}

}  // namespace
}  // namespace nivelux
