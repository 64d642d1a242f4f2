// The window as the program starts it, with or without a photo named on its command line.
#include <fstream>
#include <optional>

#include "app/app_fixture.h"
#include "app/start_window.h"
#include "enhance/restore_image_frequency_domain.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Also notes whether each error box had a window on screen to sit on.
class ParentNotingDialogs : public FakeDialogs {
public:
    // Visibility is sampled before the base call, so each entry tells how the window stood when
    // the error was raised, not how it stands when a test reads it.
    void show_error(QWidget* parent, const QString& title, const QString& message) override {
        parent_on_screen.push_back(parent != nullptr && parent->isVisible());
        FakeDialogs::show_error(parent, title, message);
    }

    std::vector<bool> parent_on_screen;
};

class Start : public AppFixture {
protected:
    // `app` belongs to the base fixture and `noting` to this class. Members of a derived class are
    // destroyed first, so without the reset the window would outlive the dialogs it was given.
    void TearDown() override {
        AppFixture::TearDown();
        app.reset();  // before the dialogs it uses
    }

    // Default operations make the restoration a real one, so its pixels can be compared with a
    // direct call. Returns without waiting for the photo; `nullopt` starts the window with none.
    void start(const std::optional<fs::path>& file) {
        app = std::make_unique<App>(noting, ImageOperations{},
                                    std::make_shared<MemoryBudget>(default_memory_budget_bytes()));
        start_window(*app, file);
    }

    ParentNotingDialogs noting;
};

TEST_F(Start, APhotoNamedIsShownRestoredOnceTheWindowIsUp) {
    const cv::Mat picture = test_picture();
    const fs::path path = write_file("fundus.png", picture);
    start(path);
    EXPECT_TRUE(app->isVisible());
    // Opened from the event loop, not before the window is on screen.
    EXPECT_FALSE(probe().file_path().has_value());

    // Both conditions are needed: the window is also idle before the event loop reaches the open,
    // and the path alone does not show that the restoration is done.
    ASSERT_TRUE(wait_for([&] { return probe().file_path() == path && !app->is_busy(); }));
    const cv::Mat restored =
        restore_image_frequency_domain(picture, P_RANGE.initial, Q_RANGE.initial, K_RANGE.initial);
    EXPECT_TRUE(same(view().orig_image(), to_rgb(picture)));
    EXPECT_TRUE(same(view().proc_image(), to_rgb(restored)));
    EXPECT_TRUE(noting.errors.empty());
    EXPECT_TRUE(noting.opened.empty());

    // Upload then starts in the photo's folder, as after opening it with Upload.
    QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);  // cancelled
    ASSERT_EQ(noting.opened.size(), 1u);
    EXPECT_EQ(noting.opened[0].folder, QString::fromStdString(folder.path().string()));
}

TEST_F(Start, AMissingFileOrOneThatIsNoImageGivesTheErrorBoxInTheWindow) {
    {
        // The inner scope closes the stream, so the text is on disk before a window tries to read
        // it.
        std::ofstream notes(folder / "notes.jpg");
        notes << "not a photo\n";
    }
    fs::create_directory(folder / "album.png");
    for (const char* name : {"missing.jpg", "notes.jpg", "album.png"}) {
        SCOPED_TRACE(name);
        // Fresh for each name, so the error count starts at zero, and declared before the window
        // so that it is destroyed after it.
        ParentNotingDialogs dialogs;
        App window(dialogs);
        start_window(window, folder / name);
        ASSERT_TRUE(wait_for([&] { return !dialogs.errors.empty(); }));
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
        EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No es imagen válida"));
        EXPECT_TRUE(dialogs.parent_on_screen[0]);
        EXPECT_FALSE(window.is_busy());
        const AppProbe shown(window);
        EXPECT_TRUE(shown.img().empty());
        EXPECT_FALSE(shown.file_path().has_value());
        EXPECT_TRUE(shown.view().orig_image().empty());
        // A failed open leaves no picture or path, yet Upload's folder is still the one of the
        // file named.
        EXPECT_EQ(shown.upload_dir(), folder.path());
    }
}

TEST_F(Start, WithoutAFileTheWindowIsEmptyAsEver) {
    start(std::nullopt);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    // Runs events already queued, so an open wrongly scheduled at the start could show up before
    // the checks for an empty window.
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(probe().img().empty());
    EXPECT_FALSE(probe().file_path().has_value());
    EXPECT_FALSE(probe().upload_dir().has_value());
    EXPECT_TRUE(view().orig_image().empty());
    EXPECT_TRUE(noting.opened.empty());
    EXPECT_TRUE(noting.errors.empty());
}

}  // namespace
}  // namespace nivelux
