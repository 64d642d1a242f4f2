// Opening a file decodes it on a worker: the window answers throughout, and what the user sees
// afterwards is what a decode on the window's own thread gave.
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/app_fixture.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {
namespace {

// A decoder that reads the real file once the test lets it, so that a decode takes as long as
// the test says.
class HeldDecoder {
public:
    App::ImageReader reader() const {
        return [state = state_](const std::filesystem::path& path) {
            std::unique_lock lock(state->mutex);
            ++state->started;
            state->changed.wait(lock, [&] { return state->released; });
            return read_image(path);
        };
    }

    int started() const {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }

    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class OpeningAFile : public AppFixture {
protected:
    void SetUp() override {
        make_app();
        app->set_image_reader(decoder.reader());
    }

    void press_upload_for(const std::filesystem::path& path) {
        dialogs.open_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(app->btn_upload, Qt::LeftButton);
    }

    HeldDecoder decoder;
};

TEST_F(OpeningAFile, LeavesTheWindowAnsweringWhileItDecodes) {
    const cv::Mat picture = test_picture();
    press_upload_for(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return decoder.started() == 1; }));
    EXPECT_TRUE(app->is_busy());
    EXPECT_TRUE(app->is_opening());
    // The spinner's glyph turns: the window's thread is not held by the decode.
    const QString shown = app->spinner->text();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(wait_for([&] { return app->spinner->text() != shown; }));
    EXPECT_TRUE(app->canvas->proc_image.empty());

    decoder.release();
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    EXPECT_EQ(app->file_path, folder / "fundus.png");
    EXPECT_TRUE(same(app->img, picture));
    EXPECT_TRUE(same(app->canvas->proc_image,
                     to_rgb(restore_image_frequency_domain(picture, 0.34, 0.6, 0.04))));
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(OpeningAFile, ThatIsNoImageSaysSoOnceDecodedAndKeepsThePictureBefore) {
    decoder.release();
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    const cv::Mat shown = app->canvas->proc_image;

    const auto notes = folder / "notes.png";
    std::ofstream(notes) << "not an image";
    open(notes);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No es imagen válida"));
    EXPECT_EQ(app->file_path, folder / "fundus.png");
    EXPECT_TRUE(same(app->canvas->proc_image, shown));
    EXPECT_FALSE(app->is_busy());
}

// A second file opened while the first still decodes is a second job: both open in turn, and
// the second is what stays.
TEST_F(OpeningAFile, OpenedWhileAnotherDecodesComesSecond) {
    const cv::Mat first = test_picture();
    const cv::Mat second = test_picture(CV_8UC3, 24, 32);
    app->open_image(write_file("first.png", first));
    app->open_image(write_file("second.png", second));
    decoder.release();
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    EXPECT_EQ(app->file_path, folder / "second.png");
    EXPECT_TRUE(same(app->canvas->orig_image, to_rgb(second)));
    EXPECT_TRUE(dialogs.errors.empty());
}

}  // namespace
}  // namespace nivelux
