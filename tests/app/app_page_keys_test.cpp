// Page Down and Page Up through a folder as a grader goes through a day's photos: the settings
// found right for one photo are kept for the next, every file the program opens is visited, the
// program's own outputs are passed over, and either end of the folder says so.
#include <QApplication>
#include <QStatusBar>
#include <fstream>
#include <functional>

#include "app/app_fixture.h"
#include "io/image_file_writer.h"
#include "io/raster/extension_name.h"

namespace nivelux {
namespace {

class PageKeys : public AppFixture {
protected:
    void SetUp() override {
        make_app();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        QTest::keyClick(target, key);
    }

    // A key that opens a photo, once its restoration (and a CLAHE it carries) has settled.
    void step(Qt::Key key, const QString& expected_file) {
        press(key);
        EXPECT_TRUE(wait_for([&] {
            return !app->is_busy() && app->status_file()->text().startsWith(expected_file);
        })) << expected_file.toStdString();
    }

    // A picture saved by the program: it carries the record of the settings that made it.
    void write_output(const std::string& name) {
        SavedPicture picture{test_picture(), false,
                             SavedMetadata{folder / "source.png", EnhanceSettings{}}};
        ASSERT_EQ(write_picture_file(folder / name, picture).result, WriteResult::written);
    }

    QString message() const { return app->statusBar()->currentMessage(); }
};

TEST_F(PageKeys, CarryTheSlidersAndTheClaheSelectionToTheNextPhoto) {
    write_file("a.png", test_picture());
    write_file("b.png", test_picture());
    open(folder / "a.png");
    ASSERT_TRUE(wait_idle());
    for (int i = 0; i < 3; ++i) {
        press_arrow(probe().p_slider(), QStringLiteral("↑"));
        ASSERT_TRUE(wait_idle());
    }
    press_arrow(probe().K_slider(), QStringLiteral("↑"));
    ASSERT_TRUE(wait_idle());
    press_clahe(2.0);
    ASSERT_TRUE(wait_idle());
    const QString carried = QStringLiteral("CLAHE 2.0 on restored p=0.40 q=0.60 K=0.070");
    ASSERT_EQ(app->status_version()->text(), carried);

    for (const auto& [key, file] :
         {std::pair{Qt::Key_PageDown, "b.png"}, std::pair{Qt::Key_PageUp, "a.png"}}) {
        SCOPED_TRACE(file);
        step(key, QString::fromLatin1(file));
        EXPECT_TRUE(wait_for([&] { return app->status_version()->text() == carried; }))
            << app->status_version()->text().toStdString();
        EXPECT_EQ(labels(), (QStringList{"p=0.40", "q=0.60", "K=0.07"}));
        EXPECT_EQ(sunken_buttons(), std::vector<double>{2.0});
        EXPECT_EQ(view().view_mode(), ViewMode::clahe);
    }

    // Upload starts a photo afresh, as it always has.
    open(folder / "b.png");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app->status_version()->text(), QStringLiteral("Restored p=0.34 q=0.60 K=0.040"));
    EXPECT_EQ(labels(), (QStringList{"p=0.34", "q=0.60", "K=0.040"}));
    EXPECT_TRUE(sunken_buttons().empty());
}

// A file the keys step onto that is no image leaves the photo on screen, and the settings carried
// with it, for the step after.
TEST_F(PageKeys, CarryTheSettingsPastAFileThatIsNoImage) {
    write_file("a.png", test_picture());
    std::ofstream(folder / "b.png") << "no picture";
    write_file("c.png", test_picture());
    open(folder / "a.png");
    ASSERT_TRUE(wait_idle());
    press_arrow(probe().q_slider(), QStringLiteral("↓"));
    ASSERT_TRUE(wait_idle());
    press_clahe(1.5);
    ASSERT_TRUE(wait_idle());

    press(Qt::Key_PageDown);
    ASSERT_TRUE(wait_for([&] { return !app->is_busy() && dialogs.errors.size() == 1; }));
    step(Qt::Key_PageDown, QStringLiteral("c.png"));
    const QString carried = QStringLiteral("CLAHE 1.5 on restored p=0.34 q=0.58 K=0.040");
    EXPECT_TRUE(wait_for([&] { return app->status_version()->text() == carried; }))
        << app->status_version()->text().toStdString();
    EXPECT_EQ(sunken_buttons(), std::vector<double>{1.5});
}

// Every extension the program opens is visited, in any case; files saved by the program are
// passed over and counted; the ends of the folder are named.
TEST_F(PageKeys, VisitEveryPhotoTheProgramOpensAndPassOverItsOutputs) {
    write_file("a.jpeg", test_picture());
    write_output("a_outp.png");
    write_output("a_outpc.tif");
    write_file("b.tiff", test_picture());
    std::ofstream(folder / "c.txt") << "no picture";
    // WebP where this build writes it.
    const bool webp = has_image_writer(".webp");
    if (webp) {
        write_file("d.webp", test_picture());
    }
    write_file("e.JPE", test_picture());
    write_output("f_outp.jpg");
    open(folder / "a.jpeg");
    ASSERT_TRUE(wait_idle());

    struct Step {
        Qt::Key key;
        const char* shown;
        const char* message;
    };
    std::vector<Step> steps = {
        {Qt::Key_PageUp, "a.jpeg", "This is the first photo in the folder"},
        {Qt::Key_PageDown, "b.tiff", "Passed over 2 pictures saved by Nivelux"},
    };
    if (webp) {
        steps.push_back({Qt::Key_PageDown, "d.webp", ""});
    }
    steps.insert(steps.end(),
                 {
                     {Qt::Key_PageDown, "e.JPE", ""},
                     {Qt::Key_PageDown, "e.JPE",
                      "Passed over 1 picture saved by Nivelux; this is the last photo in the "
                      "folder"},
                 });
    if (webp) {
        steps.push_back({Qt::Key_PageUp, "d.webp", ""});
    }
    steps.insert(steps.end(),
                 {
                     {Qt::Key_PageUp, "b.tiff", ""},
                     {Qt::Key_PageUp, "a.jpeg", "Passed over 2 pictures saved by Nivelux"},
                 });
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.shown) + " " + s.message);
        step(s.key, QString::fromLatin1(s.shown));
        EXPECT_EQ(message(), QString::fromUtf8(s.message));
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

}  // namespace
}  // namespace nivelux
