// Whatever is refused or fails, an open or a job, the controls go on naming the picture on
// screen: sliders, labels, the sunken CLAHE button, the status bar and what Save records.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <optional>

#include <exiv2/exiv2.hpp>

#include "app/app_fixture.h"
#include "app/start_window.h"

namespace nivelux {
namespace {

// How fail() makes the next command go wrong. The first four give the window a file that holds no
// picture, each by another route; the last two lower the memory limit so that a restoration or a
// CLAHE is refused.
enum class Failure { upload, drop, page_down, command_line, refused_restoration, refused_clahe };

// One row of the table at the end. The rows fill the fields by position, so a field added or moved
// here has to be added or moved in every row.
struct Case {
    const char* name;
    Failure failure;
    // What the grader did first: arrows pressed ("p↑", "K↓"…) and a CLAHE chosen.
    std::vector<std::pair<char, QString>> arrows;
    // Clip pressed once the arrows are done; with nullopt no CLAHE is pressed and the restored
    // version stays on screen.
    std::optional<double> clahe;
    // What must still show afterwards, worked out by hand from the steps above.
    QStringList labels;
    // In the order p, q, K, clip. The sliders, the sunken button and the saved record are all
    // compared with these numbers.
    EnhanceSettings settings;
    QString version;
    // The whole message of the error box, but only the start of the status bar's.
    QString reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// a failing case is then printed by name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const QString kNoImage = QStringLiteral("No es imagen válida");
const QString kTooLarge = QStringLiteral("Imagen demasiado grande para la memoria disponible");

// Version is left out so that the test compares settings only. The map is compared whole, so an
// entry too many, such as a ClaheClip on a restored picture, fails as well as a missing one.
std::map<std::string, std::string> record_of(const std::filesystem::path& path) {
    std::map<std::string, std::string> record;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    // Exiv2 fills xmpData() only here; without the call the map would come back empty.
    image->readMetadata();
    for (const Exiv2::Xmpdatum& datum : image->xmpData()) {
        if (datum.groupName() == "nivelux" && datum.tagName() != "Version") {
            record[datum.tagName()] = datum.toString();
        }
    }
    return record;
}

class ControlsNameThePicture : public AppFixture, public ::testing::WithParamInterface<Case> {
protected:
    // The budget gets a function instead of a fixed number, so that fail() can change the limit of
    // a window that is already running.
    void SetUp() override {
        app = std::make_unique<App>(dialogs, ImageOperations{},
                                    std::make_shared<MemoryBudget>([this] { return limit.load(); }),
                                    App::kJobsComputingAtOnce);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    }

    // Waits after each arrow, so that two presses on one slider make two full steps. A letter
    // other than p or q moves the K slider.
    void press_arrows(const Case& c) {
        for (const auto& [slider, arrow] : c.arrows) {
            press_arrow(slider == 'p'   ? probe().p_slider()
                        : slider == 'q' ? probe().q_slider()
                                        : probe().K_slider(),
                        arrow);
            ASSERT_TRUE(wait_idle());
        }
    }

    // A drag from a file manager that enters the window and is let go.
    void drop(const std::filesystem::path& path) {
        // The events keep only a pointer to this data. sendEvent returns after the window has
        // handled the event, so a local object lives long enough.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(app.get(), &enter);
        QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(app.get(), &drop);
    }

    // Causes one failure, waits until the window has reported it and has no job running, then
    // gives the memory back.
    void fail(Failure failure) {
        // A folder of its own keeps notes.png out of the way of Page Down, which is to meet zz.png
        // after fundus.png.
        std::filesystem::create_directory(folder / "notes");
        const std::filesystem::path notes = folder / "notes" / "notes.png";
        std::ofstream(notes) << "not a picture\n";
        switch (failure) {
            case Failure::upload:
                open(notes);
                break;
            case Failure::drop:
                drop(notes);
                break;
            case Failure::page_down:
                // After fundus.png in the folder's order.
                std::ofstream(folder / "zz.png") << "not a picture\n";
                app->activateWindow();
                QTest::keyClick(app.get(), Qt::Key_PageDown);
                break;
            case Failure::command_line:
                start_window(*app, notes);
                break;
            case Failure::refused_restoration:
                // One byte is too little for any job. It is set before the press because the press
                // starts the job that asks for memory.
                limit = 1;
                press_arrow(probe().p_slider(), QStringLiteral("↑"));
                break;
            case Failure::refused_clahe:
                limit = 1;
                press_clahe(2.5);
                break;
        }
        // The error is awaited first: having no jobs running could also be true before the failure
        // was reported.
        ASSERT_TRUE(wait_for([this] { return !dialogs.errors.empty(); }));
        ASSERT_TRUE(wait_for([this] { return !app->has_jobs_running(); }));
        // Restored only when the jobs have ended, so that the refusal is complete. The save and
        // the last arrow of the test need the memory again.
        limit = default_memory_budget_bytes();
    }

    // Bytes the budget allows at the moment, read through the function passed in SetUp. Atomic, so
    // it can be changed while jobs run.
    std::atomic<std::size_t> limit{default_memory_budget_bytes()};
};

// Brings the picture to a known state, makes one command fail, then looks for that state in three
// places: what the window shows, what Save writes and where the next arrow starts.
TEST_P(ControlsNameThePicture, AfterTheFailure) {
    const Case& c = GetParam();
    open(write_file("fundus.png", test_picture()));
    ASSERT_TRUE(wait_idle());
    press_arrows(c);
    if (c.clahe) {
        press_clahe(*c.clahe);
        // The mode is awaited before idleness, so that the checks below start from a CLAHE version
        // that is really on screen.
        ASSERT_TRUE(wait_for([&] { return view().view_mode() == ViewMode::clahe; }));
        ASSERT_TRUE(wait_idle());
    }

    fail(c.failure);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, c.reason);
    EXPECT_TRUE(app->statusBar()->currentMessage().startsWith(c.reason))
        << app->statusBar()->currentMessage().toStdString();
    // Kept until the next command, not timed out: a grader reads it after closing the box.
    const QList<QTimer*> timers = app->statusBar()->findChildren<QTimer*>();
    // showMessage with a timeout runs a timer that is a child of the status bar, so an active one
    // would mean the message is going to vanish.
    EXPECT_TRUE(
        std::none_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); }));
    EXPECT_EQ(labels(), c.labels);
    EXPECT_DOUBLE_EQ(probe().p_slider()->get(), c.settings.p);
    EXPECT_DOUBLE_EQ(probe().q_slider()->get(), c.settings.q);
    EXPECT_DOUBLE_EQ(probe().K_slider()->get(), c.settings.K);
    EXPECT_EQ(probe().clahe_clip(), c.settings.clahe_clip);
    // Compared as a list: one button at most may be down. In RefusedClahe the 2.5 that was refused
    // must have come up again and 1.0 must be down.
    EXPECT_EQ(sunken_buttons(), c.settings.clahe_clip ? std::vector<double>{*c.settings.clahe_clip}
                                                      : std::vector<double>{});
    EXPECT_EQ(app->status_version()->text(), c.version);

    const std::filesystem::path saved = folder / "saved.png";
    // Queued before the click, because Save asks for the name while handling it.
    dialogs.save_answers.push_back(QString::fromStdString(saved.string()));
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    ASSERT_TRUE(wait_jobs_done());
    // Still the one error from fail(): the save has added none.
    ASSERT_EQ(dialogs.errors.size(), 1u) << dialogs.errors.back().message.toStdString();
    // The record has fixed decimals, unlike the labels: in the PageDown case K shows as "K=0.07"
    // but is saved as "0.070".
    std::map<std::string, std::string> expected = {
        {"p", QString::number(c.settings.p, 'f', 2).toStdString()},
        {"q", QString::number(c.settings.q, 'f', 2).toStdString()},
        {"K", QString::number(c.settings.K, 'f', 3).toStdString()}};
    if (c.settings.clahe_clip) {
        expected["ClaheClip"] = QString::number(*c.settings.clahe_clip, 'f', 1).toStdString();
    }
    EXPECT_EQ(record_of(saved), expected);

    // The next arrow steps from the picture's own value.
    press_arrow(probe().q_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(wait_idle());
    // In the Drop case q stands at 0.58, so one arrow has to give 0.60.
    EXPECT_DOUBLE_EQ(probe().q_slider()->get(), c.settings.q + 0.02);
}

// A fresh picture has p=0.34, q=0.60 and K=0.040; an arrow moves p or q by 0.02 and K by 0.03.
// CommandLine presses p down twice, hence 0.34 - 2 × 0.02 = 0.30. RefusedRestoration expects
// p=0.34, not the 0.36 its refused arrow asked for. A K that was moved loses its third decimal in
// the label, but the version text keeps three.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlsNameThePicture,
    ::testing::Values(Case{"Upload",
                           Failure::upload,
                           {{'p', QStringLiteral("↑")}},
                           1.5,
                           {"p=0.36", "q=0.60", "K=0.040"},
                           {0.36, 0.60, 0.04, 1.5},
                           "CLAHE 1.5 on restored p=0.36 q=0.60 K=0.040",
                           kNoImage},
                      Case{"Drop",
                           Failure::drop,
                           {{'q', QStringLiteral("↓")}},
                           std::nullopt,
                           {"p=0.34", "q=0.58", "K=0.040"},
                           {0.34, 0.58, 0.04, std::nullopt},
                           "Restored p=0.34 q=0.58 K=0.040",
                           kNoImage},
                      Case{"PageDown",
                           Failure::page_down,
                           {{'K', QStringLiteral("↑")}},
                           2.0,
                           {"p=0.34", "q=0.60", "K=0.07"},
                           {0.34, 0.60, 0.07, 2.0},
                           "CLAHE 2.0 on restored p=0.34 q=0.60 K=0.070",
                           kNoImage},
                      Case{"CommandLine",
                           Failure::command_line,
                           {{'p', QStringLiteral("↓")}, {'p', QStringLiteral("↓")}},
                           0.5,
                           {"p=0.30", "q=0.60", "K=0.040"},
                           {0.30, 0.60, 0.04, 0.5},
                           "CLAHE 0.5 on restored p=0.30 q=0.60 K=0.040",
                           kNoImage},
                      Case{"RefusedRestoration",
                           Failure::refused_restoration,
                           {{'q', QStringLiteral("↑")}},
                           3.0,
                           {"p=0.34", "q=0.62", "K=0.040"},
                           {0.34, 0.62, 0.04, 3.0},
                           "CLAHE 3.0 on restored p=0.34 q=0.62 K=0.040",
                           kTooLarge},
                      Case{"RefusedClahe",
                           Failure::refused_clahe,
                           {{'K', QStringLiteral("↓")}},
                           1.0,
                           {"p=0.34", "q=0.60", "K=0.01"},
                           {0.34, 0.60, 0.01, 1.0},
                           "CLAHE 1.0 on restored p=0.34 q=0.60 K=0.010",
                           kTooLarge}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nivelux
