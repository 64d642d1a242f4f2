// What the window says about what is on screen: the status bar after each kind of job, the
// readout under the pointer, Ctrl+1, the tooltips, the empty view's hint and the next and
// previous files of a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QStatusBar>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "app/app_fixture.h"
#include "pipeline/enhancement.h"

namespace nivelux {
namespace {

class AppStatus : public AppFixture {
protected:
    // Restorations and CLAHE as the program does them, failing on request.
    void make_window(std::size_t budget_bytes = default_memory_budget_bytes()) {
        ImageOperations operations;
        const auto restore = operations.restore;
        operations.restore = [this, restore](const cv::Mat& image, double p, double q, double K) {
            if (fail_restorations) {
                throw std::runtime_error("refused by the test");
            }
            return restore(image, p, q, K);
        };
        app = std::make_unique<App>(dialogs, std::move(operations),
                                    std::make_shared<MemoryBudget>(budget_bytes));
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    void open_and_wait(const std::filesystem::path& path) {
        open(path);
        ASSERT_TRUE(wait_idle());
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        QTest::keyClick(target, key, modifiers);
    }

    // The pointer moving over the view with no button held, as the window system reports it.
    void hover(QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, probe().canvas()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(probe().canvas(), &move);
    }

    void leave() {
        QEvent left(QEvent::Leave);
        QApplication::sendEvent(probe().canvas(), &left);
    }

    // The readout with the pointer over the view pixel `at`.
    QString readout_at(QPoint at) {
        hover(at);
        EXPECT_TRUE(wait_for([&] { return !app->status_pixel()->text().isEmpty(); }));
        return app->status_pixel()->text();
    }

    // The first view pixel that lies on picture pixel `pixel` (zoom 1 or more).
    QPoint view_point_of(QPoint pixel) const {
        const double zoom = view().zoom();
        const QPoint drawn_at = probe().canvas()->drawn_rect().topLeft();
        return QPoint(drawn_at.x() + static_cast<int>(std::ceil(pixel.x() * zoom)),
                      drawn_at.y() + static_cast<int>(std::ceil(pixel.y() * zoom)));
    }

    // `written`, or for a float file the samples its decoder gives, four decimals each.
    QString expected_readout(const char* file, QPoint pixel, const char* written) {
        if (written) {
            return QString::fromUtf8(written);
        }
        const cv::Mat decoded = cv::imread((folder / file).string(), cv::IMREAD_UNCHANGED);
        const cv::Vec3f bgr = decoded.at<cv::Vec3f>(pixel.y(), pixel.x());
        return QString::asprintf("x=%d y=%d  R=%.4f G=%.4f B=%.4f", pixel.x(), pixel.y(), bgr[2],
                                 bgr[1], bgr[0]);
    }

    QString message() const { return app->statusBar()->currentMessage(); }

    std::atomic<bool> fail_restorations{false};
};

TEST_F(AppStatus, SaysWhichVersionIsOnScreenAfterEachKindOfJob) {
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* version;
        const char* message;
    };
    const Case cases[] = {
        {"an open", [] {}, "Restored p=0.34 q=0.60 K=0.040", ""},
        {"a slider step", [this] { press_arrow(probe().p_slider(), QStringLiteral("↑")); },
         "Restored p=0.36 q=0.60 K=0.040", ""},
        {"a CLAHE", [this] { press_clahe(2.0); }, "CLAHE 2.0 on restored p=0.34 q=0.60 K=0.040",
         ""},
        {"a CLAHE after a step",
         [this] {
             press_arrow(probe().K_slider(), QStringLiteral("↑"));
             ASSERT_TRUE(wait_idle());
             press_clahe(0.5);
         },
         "CLAHE 0.5 on restored p=0.34 q=0.60 K=0.070", ""},
        {"a CLAHE and a right click",
         [this] {
             press_clahe(2.0);
             ASSERT_TRUE(wait_idle());
             QTest::mouseClick(probe().canvas(), Qt::RightButton);
         },
         "Source", ""},
        {"V from the source",
         [this] {
             press(Qt::Key_V);
             press(Qt::Key_V);
         },
         "Restored p=0.34 q=0.60 K=0.040", ""},
        {"a failed restoration",
         [this] {
             fail_restorations = true;
             press_arrow(probe().q_slider(), QStringLiteral("↓"));
         },
         "Restored p=0.34 q=0.60 K=0.040", "No se pudo procesar la imagen"},
        {"an open of a file that is no image",
         [this] {
             std::ofstream(folder / "notes.png") << "no picture";
             open(folder / "notes.png");
         },
         "Restored p=0.34 q=0.60 K=0.040", "No es imagen válida — notes.png: not an image"},
        {"a save",
         [this] {
             dialogs.save_answers.push_back(QString::fromStdString((folder / "kept.png").string()));
             QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
         },
         "Restored p=0.34 q=0.60 K=0.040", "Saved as kept.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fail_restorations = false;
        make_window();
        open_and_wait(write_file("fundus.png", test_picture()));
        c.act();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(app->status_file()->text(), QStringLiteral("fundus.png  64 × 48, 8-bit"));
        EXPECT_EQ(app->status_version()->text(), QString::fromUtf8(c.version));
        EXPECT_EQ(message(), QString::fromUtf8(c.message));
        app.reset();
    }
}

TEST_F(AppStatus, TellsWhyAPhotoTooLargeWasRefused) {
    make_window(1);
    open_and_wait(write_file("fundus.png", test_picture()));
    EXPECT_EQ(message(), QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    EXPECT_TRUE(app->hint()->isVisible());
}

TEST_F(AppStatus, HintsWhatToDoUntilTheFirstPictureArrives) {
    make_window();
    EXPECT_TRUE(app->hint()->isVisible());
    EXPECT_EQ(app->hint()->text(),
              QStringLiteral("Open a fundus photo with Upload, Ctrl+O or by dropping it here"));
    open_and_wait(write_file("fundus.png", test_picture()));
    EXPECT_FALSE(app->hint()->isVisible());
}

// The source version (V once from the restored one) holds the file's own samples. Pixel (x, y)
// of each file below is known by construction.
TEST_F(AppStatus, ReadsThePixelUnderThePointerInTheFilesOwnUnits) {
    cv::Mat eight(48, 64, CV_8UC3);
    cv::Mat sixteen(48, 64, CV_16UC3);
    cv::Mat single(48, 64, CV_32FC3);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Blue, green, red as the file stores them.
            eight.at<cv::Vec3b>(y, x) = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + 2 * y)};
            sixteen.at<cv::Vec<std::uint16_t, 3>>(y, x) = {
                std::uint16_t(1000 * x + 1), std::uint16_t(1000 * y + 2), std::uint16_t(40000 + x)};
            single.at<cv::Vec3f>(y, x) = {x / 100.0f, y / 100.0f, 0.5f};
        }
    }
    struct Case {
        const char* file;
        const cv::Mat* picture;
        QPoint pixel;
        const char* readout;
    };
    const Case cases[] = {
        {"eight.png", &eight, {5, 7}, "x=5 y=7  R=19 G=7 B=5"},
        {"eight.png", &eight, {63, 47}, "x=63 y=47  R=157 G=47 B=63"},
        {"sixteen.png", &sixteen, {5, 7}, "x=5 y=7  R=40005 G=7002 B=5001"},
        {"sixteen.png", &sixteen, {0, 47}, "x=0 y=47  R=40000 G=47002 B=1"},
        // OpenCV's TIFF writer rounds float samples: the decoder's values are the file's.
        {"single.tif", &single, {5, 7}, nullptr},
        {"single.tif", &single, {63, 0}, nullptr},
    };
    // Fitted, at 100 % and a few steps further in.
    const std::function<void()> zooms[] = {
        [] {},
        [this] { press(Qt::Key_1, Qt::ControlModifier); },
        [this] {
            press(Qt::Key_1, Qt::ControlModifier);
            for (int i = 0; i < 3; ++i) {
                press(Qt::Key_Plus, Qt::ControlModifier);
            }
        },
    };
    make_window();
    for (const Case& c : cases) {
        open_and_wait(write_file(c.file, *c.picture));
        press(Qt::Key_V);
        ASSERT_EQ(app->status_version()->text(), QStringLiteral("Source"));
        for (std::size_t zoom = 0; zoom < std::size(zooms); ++zoom) {
            SCOPED_TRACE(std::string(c.file) + " zoom case " + std::to_string(zoom));
            zooms[zoom]();
            // Off the view first, so each readout is a fresh one.
            leave();
            ASSERT_TRUE(wait_for([&] { return app->status_pixel()->text().isEmpty(); }));
            EXPECT_EQ(readout_at(view_point_of(c.pixel)),
                      expected_readout(c.file, c.pixel, c.readout));
        }
    }
    // The zooms above, as the status bar gives them.
    press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(app->status_zoom()->text(), QStringLiteral("100 %"));
    press(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(app->status_zoom()->text(), QStringLiteral("110 %"));
}

// Ctrl+1 shows one picture pixel per screen pixel and keeps the picture's point in the middle of
// the view there, whether it starts fitted or zoomed and panned.
TEST_F(AppStatus, CtrlOneShowsActualSizeKeepingTheMiddle) {
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"fitted", [] {}},
        {"zoomed and panned",
         [this] {
             for (int i = 0; i < 4; ++i) {
                 press(Qt::Key_Plus, Qt::ControlModifier);
             }
             QTest::mousePress(probe().canvas(), Qt::LeftButton, {}, QPoint(200, 200));
             QTest::mouseMove(probe().canvas(), QPoint(270, 160));
             QTest::mouseRelease(probe().canvas(), Qt::LeftButton, {}, QPoint(270, 160));
         }},
    };
    make_window();
    open_and_wait(write_file("fundus.png", test_picture(CV_8UC3, 300, 400)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(Qt::Key_0, Qt::ControlModifier);
        c.before();
        ASSERT_NE(view().zoom(), 1.0);
        const QPoint middle = probe().canvas()->rect().center();
        hover(middle);
        const std::optional<QPoint> before = probe().canvas()->pixel_under_pointer();
        ASSERT_TRUE(before);

        press(Qt::Key_1, Qt::ControlModifier);
        EXPECT_EQ(view().zoom(), 1.0);
        EXPECT_EQ(probe().canvas()->drawn_rect().size(), QSize(400, 300));
        EXPECT_EQ(app->status_zoom()->text(), QStringLiteral("100 %"));
        hover(middle);
        const std::optional<QPoint> after = probe().canvas()->pixel_under_pointer();
        ASSERT_TRUE(after);
        // Within the half pixel the offset rounds to.
        EXPECT_LE(std::abs(after->x() - before->x()), 1);
        EXPECT_LE(std::abs(after->y() - before->y()), 1);
    }
}

TEST_F(AppStatus, TooltipsSayWhatEachControlDoes) {
    make_window();
    const std::pair<SteppedSlider*, const char*> sliders[] = {{probe().p_slider(), "0.24 to 0.44"},
                                                              {probe().q_slider(), "0.02 to 0.94"},
                                                              {probe().K_slider(), "0.01 to 0.10"}};
    for (const auto& [slider, range] : sliders) {
        EXPECT_TRUE(slider->toolTip().contains(QLatin1String(range))) << range;
        const auto arrows = slider->parentWidget()->findChildren<QPushButton*>();
        ASSERT_EQ(arrows.size(), 2);
        for (QPushButton* arrow : arrows) {
            const bool up = arrow->text() == QStringLiteral("↑");
            EXPECT_TRUE(arrow->toolTip().contains(up ? QStringLiteral("Right or Up")
                                                     : QStringLiteral("Left or Down")))
                << range;
        }
    }
    for (const auto& [clip, button] : probe().clahe_buttons()) {
        EXPECT_TRUE(button->toolTip().contains(
            QStringLiteral("clip limit %1 (0.5 to 3.0").arg(clip, 0, 'f', 1)))
            << clip;
    }
}

// A file that passes the open dialog's filters but holds no picture gets Upload's error and
// counts as visited, so the next key goes on past it; files the filters leave out are never
// visited. The sliders carry over from photo to photo.
TEST_F(AppStatus, PageKeysOpenTheFolderFilesInTheOpenDialogsOrder) {
    make_window();
    write_file("a1.png", test_picture());
    write_file("a2.png", test_picture(CV_16UC3));
    write_file("a10.png", test_picture());
    std::ofstream(folder / "b.png") << "no picture";
    std::ofstream(folder / "c.txt") << "no picture either";
    write_file("d.jpg", test_picture());
    open_and_wait(folder / "a1.png");

    struct Step {
        Qt::Key key;
        const char* shown;
        std::size_t errors;
    };
    const Step steps[] = {
        {Qt::Key_PageUp, "a1.png", 0},  // the first: nothing before it
        {Qt::Key_PageDown, "a2.png", 0},  {Qt::Key_PageDown, "a10.png", 0},
        {Qt::Key_PageDown, "a10.png", 1},  // b.png: no image
        {Qt::Key_PageDown, "d.jpg", 1},    // past c.txt
        {Qt::Key_PageDown, "d.jpg", 1},    // the last: nothing after it
        {Qt::Key_PageUp, "d.jpg", 2},      // b.png again
        {Qt::Key_PageUp, "a10.png", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        // A step up before each key, carried on to the next photo.
        press_arrow(probe().p_slider(), QStringLiteral("↑"));
        ASSERT_TRUE(wait_idle());
        press(step.key);
        ASSERT_TRUE(wait_idle());
        EXPECT_TRUE(app->status_file()->text().startsWith(QLatin1String(step.shown)))
            << app->status_file()->text().toStdString();
        EXPECT_EQ(dialogs.errors.size(), step.errors);
        if (dialogs.errors.size() == step.errors && step.errors > 0) {
            EXPECT_EQ(dialogs.errors.back().message, QStringLiteral("No es imagen válida"));
        }
    }
    // Eight steps up from 0.34 end at the top of the range.
    EXPECT_EQ(labels(), (QStringList{"p=0.44", "q=0.60", "K=0.040"}));
}

TEST_F(AppStatus, PageKeysDoNothingWhileBusy) {
    make_window();
    write_file("a.png", test_picture());
    write_file("b.png", test_picture());
    open(folder / "a.png");
    ASSERT_TRUE(app->is_busy());
    press(Qt::Key_PageDown);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(app->status_file()->text().startsWith(QLatin1String("a.png")));
    EXPECT_EQ(probe().file_path(), folder / "a.png");
}

// A save outside the photo's folder says where it went; one beside the photo needs no folder.
TEST_F(AppStatus, ASaveElsewhereNamesTheFolder) {
    std::filesystem::create_directory(folder / "t16");
    const struct {
        std::filesystem::path target;
        const char* message;
    } cases[] = {
        {folder / "t16" / "microaneurysmsc.png", "Saved as microaneurysmsc.png in …/t16"},
        {folder / "fundusp.png", "Saved as fundusp.png"},
    };
    make_window();
    open_and_wait(write_file("fundus.png", test_picture()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        dialogs.save_answers.push_back(QString::fromStdString(c.target.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        ASSERT_TRUE(wait_jobs_done());
        EXPECT_EQ(message(), QString::fromUtf8(c.message));
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

// Whatever is wrong with a file, the box says it is no valid image, and the status bar says
// which file and what was wrong with it.
TEST_F(AppStatus, TellsWhyAnOpenFailed) {
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", test_picture(), jpeg));
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", test_picture(), png));
    const auto write_bytes = [this](const char* name, const std::vector<uchar>& bytes,
                                    std::size_t kept) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(std::min(kept, bytes.size())));
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* cause;
    };
    std::vector<Case> cases = {
        {"nope.jpg", [] {}, "no such file"},
        {"notes.png", [this] { std::ofstream(folder / "notes.png") << "no picture"; },
         "not an image"},
        {"empty.jpg", [this] { std::ofstream(folder / "empty.jpg"); }, "empty file"},
        {"album.png", [this] { std::filesystem::create_directory(folder / "album.png"); },
         "a folder"},
        // Opened, it would hold the window's thread until a writer came.
        {"fifo.png", [this] { ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0); },
         "a FIFO, not a file"},
        // Its header alone: no scan to decode.
        {"c2_fake.jpg", [&] { write_bytes("c2_fake.jpg", jpeg, 120); }, "JPEG data cut short"},
        {"half.png", [&] { write_bytes("half.png", png, png.size() / 2); }, "PNG data cut short"},
        {"icon.png",
         [this] {
             QImage icon(8, 8, QImage::Format_RGB32);
             icon.fill(Qt::red);
             ASSERT_TRUE(icon.save(QString::fromStdString((folder / "icon.png").string()), "XPM"));
         },
         "unsupported format (XPM)"},
    };
    // Root reads every file: the permission is only refused to others.
    if (geteuid() != 0) {
        cases.push_back({"locked.png",
                         [this] {
                             write_file("locked.png", test_picture());
                             std::filesystem::permissions(folder / "locked.png",
                                                          std::filesystem::perms::none);
                         },
                         "no permission"});
    }
    make_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::size_t errors = dialogs.errors.size();
        open_and_wait(folder / c.name);
        ASSERT_EQ(dialogs.errors.size(), errors + 1);
        EXPECT_EQ(dialogs.errors.back().message, QStringLiteral("No es imagen válida"));
        EXPECT_EQ(message(), QStringLiteral("No es imagen válida — %1: %2")
                                 .arg(QLatin1String(c.name), QString::fromUtf8(c.cause)));
    }
}

// However narrow the window, the picture's size and depth stay whole; the name is cut in its
// middle instead, and its tooltip gives the whole path.
TEST_F(AppStatus, ALongNameGivesWayToTheSizeAndDepth) {
    const std::string long_name =
        "patient_0042_left_eye_visit_2023-05-17_fundus_camera_export_after_dilation_"
        "second_attempt_with_the_flash_at_full_power_final.png";
    const std::string short_name = "fundus.png";
    make_window();
    app->resize(app->minimumSize());
    const QString details = QStringLiteral("  64 × 48, 8-bit");
    for (const std::string& name : {long_name, short_name}) {
        SCOPED_TRACE(name);
        open_and_wait(write_file(name, test_picture()));
        const QString whole = QString::fromStdString(name) + details;
        const bool cut = name == long_name;
        EXPECT_TRUE(wait_for([&] {
            const QString text = app->status_file()->text();
            return text.endsWith(details) &&
                   (cut ? text.contains(QStringLiteral("…")) : text == whole);
        })) << app->status_file()->text().toStdString();
        EXPECT_EQ(app->status_file()->toolTip(), QString::fromStdString((folder / name).string()));
        EXPECT_TRUE(app->status_file()->isVisible());
        EXPECT_LE(app->status_file()->geometry().right(), app->status_version()->geometry().left());
    }
}

// A grey file's three widened channels are one value, read as such.
TEST_F(AppStatus, ReadsAGreyFilesPixelAsOneValue) {
    cv::Mat grey(48, 64, CV_16UC1, cv::Scalar(274));
    cv::Mat colour(48, 64, CV_16UC3, cv::Scalar(274, 274, 274));
    struct Case {
        const char* file;
        const cv::Mat* picture;
        const char* readout;
    };
    const Case cases[] = {
        {"grey.png", &grey, "x=5 y=7  v=274"},
        {"colour.png", &colour, "x=5 y=7  R=274 G=274 B=274"},
    };
    make_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        open_and_wait(write_file(c.file, *c.picture));
        press(Qt::Key_V);
        ASSERT_EQ(app->status_version()->text(), QStringLiteral("Source"));
        press(Qt::Key_1, Qt::ControlModifier);
        leave();
        ASSERT_TRUE(wait_for([&] { return app->status_pixel()->text().isEmpty(); }));
        EXPECT_EQ(readout_at(view_point_of({5, 7})), QString::fromUtf8(c.readout));
    }
}

}  // namespace
}  // namespace nivelux

namespace nivelux {
namespace {

// A camera's long name stays whole while the status bar has room for it beside the version and
// an 8-bit photo's pixel readout, and every part starts at the window's margin as the view does.
TEST_F(AppStatus, ALongNameIsWholeWhereItFitsAndStartsAtTheMargin) {
    make_app();
    const std::string name = "100231_20240517_093015_Fundus_OD_Color_001.png";
    open(write_file(name, test_picture()));
    ASSERT_TRUE(wait_idle());
    const QString whole = QString::fromStdString(name) + QStringLiteral("  64 × 48, 8-bit");
    // Room for the whole name, the version, the widest 8-bit readout ("x=63 y=47  R=255 G=255
    // B=255", worked out here) and the zoom, with some to spare.
    const QFontMetrics metrics = app->status_pixel()->fontMetrics();
    const int needed = metrics.horizontalAdvance(whole) +
                       metrics.horizontalAdvance(app->status_version()->text()) +
                       metrics.horizontalAdvance(QStringLiteral("x=63 y=47  R=255 G=255 B=255")) +
                       metrics.horizontalAdvance(app->status_zoom()->text()) + 120;
    app->resize(std::max(needed, app->minimumWidth()), app->height());
    ASSERT_TRUE(wait_for([&] { return app->status_file()->text() == whole; }))
        << app->status_file()->text().toStdString() << " in " << app->width();

    const int margin = probe().canvas()->mapTo(app.get(), QPoint(0, 0)).x();
    EXPECT_EQ(
        app->status_file()->mapTo(app.get(), app->status_file()->contentsRect().topLeft()).x(),
        margin);
}

}  // namespace
}  // namespace nivelux
