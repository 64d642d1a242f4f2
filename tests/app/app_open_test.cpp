// Opening a file decodes it on a worker: the window answers throughout, and what the user sees
// afterwards is what a decode on the window's own thread gave.
#include <sys/stat.h>

#include <QStatusBar>
#include <QTimer>
#include <fstream>
#include <memory>
#include <thread>

#include "app/app_fixture.h"
#include "app/gated_reads.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {
namespace {

class OpeningAFile : public AppFixture {
protected:
    void SetUp() override {
        make_app();
        app->set_image_reader(decoder.reader());
    }

    void press_upload_for(const std::filesystem::path& path) {
        dialogs.open_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);
    }

    GatedReads decoder;
};

TEST_F(OpeningAFile, LeavesTheWindowAnsweringWhileItDecodes) {
    const cv::Mat picture = test_picture();
    press_upload_for(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return decoder.started() == 1; }));
    EXPECT_TRUE(app->is_busy());
    EXPECT_TRUE(app->is_opening());
    // The spinner's glyph turns: the window's thread is not held by the decode.
    const QString shown = probe().spinner()->text();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(wait_for([&] { return probe().spinner()->text() != shown; }));
    EXPECT_TRUE(view().proc_image().empty());

    decoder.allow_all();
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    EXPECT_EQ(probe().file_path(), folder / "fundus.png");
    EXPECT_TRUE(same(probe().img(), picture));
    EXPECT_TRUE(same(view().proc_image(),
                     to_rgb(restore_image_frequency_domain(picture, 0.34, 0.6, 0.04))));
    EXPECT_FALSE(app->is_busy());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(OpeningAFile, ThatIsNoImageSaysSoOnceDecodedAndKeepsThePictureBefore) {
    decoder.allow_all();
    const cv::Mat picture = test_picture();
    open(write_file("fundus.png", picture));
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    const cv::Mat shown = view().proc_image();

    const auto notes = folder / "notes.png";
    std::ofstream(notes) << "not an image";
    open(notes);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No es imagen válida"));
    EXPECT_EQ(probe().file_path(), folder / "fundus.png");
    EXPECT_TRUE(same(view().proc_image(), shown));
    EXPECT_FALSE(app->is_busy());
}

// A second file opened while the first still decodes is a second job: both open in turn, and
// the second is what stays.
TEST_F(OpeningAFile, OpenedWhileAnotherDecodesComesSecond) {
    const cv::Mat first = test_picture();
    const cv::Mat second = test_picture(CV_8UC3, 24, 32);
    app->open_image(write_file("first.png", first));
    app->open_image(write_file("second.png", second));
    decoder.allow_all();
    ASSERT_TRUE(wait_for([&] { return !app->has_jobs_running(); }));
    EXPECT_EQ(probe().file_path(), folder / "second.png");
    EXPECT_TRUE(same(view().orig_image(), to_rgb(second)));
    EXPECT_TRUE(dialogs.errors.empty());
}

// Nothing of an opened file is read on the window's thread, not even the header that tells a
// picture too large for memory: with one job at a time, a second file's header waits in the
// jobs' line behind the first file's read while the window answers, and a file that is no file
// at all (a FIFO nothing ever writes to) fails with its cause once its turn comes.
TEST(OpeningFiles, ReadsNothingOfThemOnTheWindowsThread) {
    TempFolder folder;
    FakeDialogs dialogs;
    // Room for a small photo's restoration, none for a large one's.
    App app(dialogs, {}, std::make_shared<MemoryBudget>(restoration_job_peak_bytes(40, 40, 3, 1)),
            1);
    GatedReads decoder;
    app.set_image_reader(decoder.reader());
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const std::filesystem::path fifo = folder / "fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path large = folder / "large.png";
    ASSERT_TRUE(cv::imwrite(large.string(), cv::Mat(400, 400, CV_8UC3, cv::Scalar::all(9))));

    QStringList said;
    QObject::connect(app.statusBar(), &QStatusBar::messageChanged,
                     [&](const QString& message) { said.append(message); });
    app.open_image(fifo);
    ASSERT_TRUE(wait_for([&] { return decoder.started() == 1; }));
    app.open_image(large);
    bool fired = false;
    QTimer::singleShot(0, &app, [&] { fired = true; });
    EXPECT_TRUE(wait_for([&] { return fired; })) << "the window's thread answers";
    EXPECT_TRUE(app.is_opening());
    EXPECT_TRUE(dialogs.errors.empty()) << "the large file's header waits for its turn";

    decoder.allow(1);
    ASSERT_TRUE(wait_for([&] { return !app.has_jobs_running(); }));
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No es imagen válida"));
    EXPECT_TRUE(said.contains(QStringLiteral("No es imagen válida — fifo.png: a FIFO, not a file")))
        << said.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(dialogs.errors[1].message,
              QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    EXPECT_EQ(decoder.started(), 1) << "the large file is refused from its header, undecoded";
    EXPECT_TRUE(AppProbe(app).img().empty());
    for (const std::thread::id thread : decoder.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace nivelux
