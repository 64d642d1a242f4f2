#include <QStatusBar>
#include <fstream>
#include <iterator>
#include <set>

#include "app/app_fixture.h"

namespace nivelux {
namespace {

class Saving : public AppFixture {
protected:
    // Opens `name` (written with `picture`) and waits for its restoration.
    void open_restored(const std::string& name, const cv::Mat& picture) {
        make_app();
        const auto path = folder / name;
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(".png", picture, bytes));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        open(path);
        ASSERT_TRUE(wait_idle());
    }

    void save_as(const std::filesystem::path& path) {
        dialogs.save_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        EXPECT_TRUE(wait_jobs_done());
    }

    std::set<std::string> entries(const std::filesystem::path& where) const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(where)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::string contents(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(Saving, BeforeAnyRestorationItSaysSoAndAsksNothing) {
    make_app();
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No hay imagen procesada"));
    EXPECT_TRUE(dialogs.saved.empty());
}

TEST_F(Saving, ProposesTheFirstFreeNameForTheVersionShown) {
    open_restored("fundus.tif", test_picture());
    const struct {
        const char* case_name;
        std::vector<std::string> files, folders;
        bool clahe;
        const char* proposal;
    } cases[] = {
        {"restored, nothing taken", {}, {}, false, "fundusp.tif"},
        {"restored, two taken", {"fundusp.tif", "fundusp1.tif"}, {}, false, "fundusp2.tif"},
        {"a folder in the way", {}, {"fundusp.tif"}, false, "fundusp1.tif"},
        {"CLAHE, only p names taken", {"fundusp.tif"}, {}, true, "fundusc.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        TempFolder target;
        for (const auto& name : c.files) {
            std::ofstream(target / name) << "taken";
        }
        for (const auto& name : c.folders) {
            std::filesystem::create_directory(target / name);
        }
        probe().set_save_dir(target.path());
        view().set_view_mode(ViewMode::procesada);
        if (c.clahe) {
            view().set_clahe_image(view().proc_image());
            view().set_view_mode(ViewMode::clahe);
        }
        dialogs.saved.clear();
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);  // cancelled
        ASSERT_EQ(dialogs.saved.size(), 1u);
        const auto& asked = dialogs.saved[0];
        EXPECT_EQ(asked.title, QStringLiteral("Guardar como..."));
        EXPECT_EQ(asked.folder, QString::fromStdString(target.path().string()));
        EXPECT_EQ(asked.initial_name, QString::fromLatin1(c.proposal));
        EXPECT_EQ(asked.default_extension, QStringLiteral("tif"));
        EXPECT_EQ(asked.filters, (QList<FileFilter>{{"Imágenes", "*.tif"}, {"Todos", "*.*"}}));
        EXPECT_EQ(probe().save_dir(), target.path());
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

// Answering Yes to the dialog's "replace it?" on the photo's own file, under whatever name
// reaches it, never replaces the photo: the save's box, the reason in the status bar.
TEST_F(Saving, NeverReplacesTheOpenPhotosOwnFile) {
    open_restored("IMG_4711.png", test_picture());
    const std::filesystem::path photo = folder / "IMG_4711.png";
    const std::string original = contents(photo);
    std::filesystem::create_directory(folder / "day");
    std::filesystem::create_symlink(photo, folder / "day" / "link.png");
    std::filesystem::create_hard_link(photo, folder / "day" / "hard.png");
    for (const std::filesystem::path& target :
         {photo, folder / "day" / ".." / "IMG_4711.png", folder / "day" / "link.png",
          folder / "day" / "hard.png"}) {
        SCOPED_TRACE(target.string());
        dialogs.errors.clear();
        save_as(target);
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
        EXPECT_TRUE(app->statusBar()->currentMessage().contains(
            QStringLiteral("is the open photo itself: Save never replaces it")))
            << app->statusBar()->currentMessage().toStdString();
        EXPECT_EQ(contents(photo), original);
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "day" / "link.png"));
    }
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"IMG_4711.png", "day"}));
    // A name of its own is saved as ever.
    dialogs.errors.clear();
    save_as(folder / "IMG_4711p.png");
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "IMG_4711p.png"));
}

TEST_F(Saving, TheSourceVersionIsSavedUnderAPNameAndTheFolderIsRemembered) {
    const cv::Mat picture = test_picture();
    open_restored("fundus.png", picture);
    QTest::mouseClick(probe().canvas(), Qt::RightButton, {}, probe().canvas()->rect().center());
    ASSERT_EQ(view().view_mode(), ViewMode::original);

    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);  // cancelled: nothing changes
    ASSERT_EQ(dialogs.saved.size(), 1u);
    EXPECT_EQ(dialogs.saved[0].folder, QString::fromStdString(folder.path().string()));
    EXPECT_EQ(dialogs.saved[0].initial_name, QStringLiteral("fundusp.png"));
    EXPECT_FALSE(probe().save_dir().has_value());

    TempFolder elsewhere;
    save_as(elsewhere / "fundusp.png");
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(probe().save_dir(), elsewhere.path());
    EXPECT_TRUE(
        same(cv::imread((elsewhere / "fundusp.png").string(), cv::IMREAD_UNCHANGED), picture));
    EXPECT_EQ(entries(elsewhere.path()), std::set<std::string>{"fundusp.png"});

    // The next save starts in the remembered folder and skips the name just used.
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    EXPECT_EQ(dialogs.saved.back().folder, QString::fromStdString(elsewhere.path().string()));
    EXPECT_EQ(dialogs.saved.back().initial_name, QStringLiteral("fundusp1.png"));
}

TEST_F(Saving, AFileWithAlphaIsSavedWithThreeChannels) {
    const cv::Mat picture = test_picture(CV_8UC4);
    open_restored("alpha.png", picture);
    save_as(folder / "alphap.png");
    const cv::Mat written = cv::imread((folder / "alphap.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC3);
    cv::Mat restored_bgr;
    cv::cvtColor(view().proc_image(), restored_bgr, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(same(written, restored_bgr));
}

TEST_F(Saving, ANameWithoutAFormatWritesNothingAndSaysSo) {
    open_restored("fundus", test_picture());
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    ASSERT_EQ(dialogs.saved.size(), 1u);
    EXPECT_EQ(dialogs.saved[0].initial_name, QStringLiteral("fundusp"));
    EXPECT_EQ(dialogs.saved[0].default_extension, QString());
    EXPECT_EQ(dialogs.saved[0].filters, (QList<FileFilter>{{"Imágenes", "*"}, {"Todos", "*.*"}}));

    TempFolder target;
    std::ofstream(target / "notes.txt") << "keep me";
    for (const char* name : {"fundusp", "notes.txt"}) {
        SCOPED_TRACE(name);
        dialogs.errors.clear();
        save_as(target / name);
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("Error"));
        EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
        EXPECT_FALSE(probe().save_dir().has_value());
    }
    EXPECT_EQ(entries(target.path()), std::set<std::string>{"notes.txt"});
    EXPECT_EQ(contents(target / "notes.txt"), "keep me");
}

TEST_F(Saving, AWriteThatFailsSaysSoAndLeavesTheOldFileAlone) {
    // JPEG holds at most 65500 pixels a side: the format is known but the write fails.
    const cv::Mat wide = test_picture(CV_8UC3, 1, 70000);
    open_restored("wide.png", wide);

    TempFolder target;
    std::ofstream(target / "widep.jpg") << "an older picture";
    save_as(target / "widep.jpg");
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
    EXPECT_EQ(contents(target / "widep.jpg"), "an older picture");
    EXPECT_EQ(entries(target.path()), std::set<std::string>{"widep.jpg"});
    EXPECT_EQ(probe().save_dir(), target.path());

    // A folder that is not there: the folder is still remembered, as the write was tried.
    dialogs.errors.clear();
    const auto missing = folder / "missing";
    save_as(missing / "widep.png");
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(probe().save_dir(), missing);
}

// Encoding a photo takes seconds, so the save is a job: the window turns its spinner meanwhile,
// and the file holds the picture on screen at the press, whatever is pressed during the save.
TEST_F(Saving, RunsAsAJobAndWritesThePictureShownAtThePress) {
    const cv::Mat picture = test_picture(CV_8UC3, 96, 128);
    open_restored("fundus.png", picture);
    cv::Mat restored_bgr;
    cv::cvtColor(view().proc_image(), restored_bgr, cv::COLOR_RGB2BGR);

    dialogs.save_answers.push_back(QString::fromStdString((folder / "fundusp.png").string()));
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    EXPECT_TRUE(app->is_busy());
    EXPECT_FALSE(probe().spinner()->text().isEmpty());
    // A CLAHE pressed while the save runs replaces the picture on screen, not the one saved.
    press_clahe(2.0);
    ASSERT_TRUE(wait_jobs_done());
    ASSERT_EQ(view().view_mode(), ViewMode::clahe);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(
        same(cv::imread((folder / "fundusp.png").string(), cv::IMREAD_UNCHANGED), restored_bgr));
    EXPECT_EQ(app->statusBar()->currentMessage(), QStringLiteral("Saved as fundusp.png"));
    EXPECT_FALSE(app->is_busy());
}

// A format this build lists but cannot encode is refused before any work: the same box as a
// failed save, nothing written anywhere, the folder not remembered, no job started.
TEST_F(Saving, AFormatThisBuildCannotEncodeIsRefusedBeforeAnyWork) {
    open_restored("fundus.png", test_picture());
    app->set_encodable_formats({".png", ".tif"});
    TempFolder target;
    for (const char* name : {"fundusp.jp2", "fundusp.exr"}) {
        SCOPED_TRACE(name);
        dialogs.errors.clear();
        dialogs.save_answers.push_back(QString::fromStdString((target / name).string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        EXPECT_FALSE(app->has_jobs_running());
        EXPECT_FALSE(app->is_busy());
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
        EXPECT_FALSE(probe().save_dir().has_value());
    }
    EXPECT_TRUE(entries(target.path()).empty());

    // Upper-case extensions name the same formats.
    dialogs.errors.clear();
    save_as(target / "FUNDUSP.PNG");
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(entries(target.path()), std::set<std::string>{"FUNDUSP.PNG"});
}

// The window may go while its save runs: the save still ends with the whole file under its
// name, the older file replaced, and no temporary file beside it.
TEST_F(Saving, AWindowClosedDuringASaveLeavesTheWholeFileAndNothingElse) {
    const cv::Mat picture = test_picture(CV_8UC3, 1200, 1600);
    open_restored("fundus.png", picture);
    cv::Mat restored_bgr;
    cv::cvtColor(view().proc_image(), restored_bgr, cv::COLOR_RGB2BGR);
    TempFolder target;
    std::ofstream(target / "fundusp.png") << "an older picture";

    const std::shared_ptr<PendingWrites> writes = app->pending_writes();
    dialogs.save_answers.push_back(QString::fromStdString((target / "fundusp.png").string()));
    QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
    app.reset();
    writes->wait_until_none();

    EXPECT_EQ(entries(target.path()), std::set<std::string>{"fundusp.png"});
    EXPECT_TRUE(
        same(cv::imread((target / "fundusp.png").string(), cv::IMREAD_UNCHANGED), restored_bgr));
}

// A photo's own kind is what its versions save as: a grey file's are grey files at its depth,
// and a picture whose source format can't hold it is offered formats that can.
TEST_F(Saving, EveryPictureThatOpensSavesInAFormatThatHoldsIt) {
    struct Case {
        const char* source;
        int type;             // of the picture written under that name
        double scale;         // from the 8-bit test picture
        const char* offered;  // the filter's patterns
        int saved_type;       // read back from the proposal
    };
    const Case cases[] = {
        {"grey.pgm", CV_8UC1, 1.0, "*.pgm", CV_8UC1},
        // JPEG last, which takes 16-bit pictures as 8-bit ones.
        {"grey16.png", CV_16UC1, 257.0, "*.png *.jpg", CV_16UC1},
        {"colour16.tif", CV_16UC3, 257.0, "*.tif *.jpg", CV_16UC3},
        {"float.tif", CV_32FC3, 1 / 255.0, "*.tif", CV_32FC3},
    };
    make_app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        cv::Mat source;
        test_picture(CV_MAKETYPE(CV_8U, CV_MAT_CN(c.type))).convertTo(source, c.type, c.scale);
        open(write_file(c.source, source));
        ASSERT_TRUE(wait_idle());
        const cv::Mat shown = view().proc_image().clone();

        QTest::mouseClick(probe().btn_save(),
                          Qt::LeftButton);  // cancelled: only the question is read
        ASSERT_FALSE(dialogs.saved.empty());
        const auto& asked = dialogs.saved.back();
        EXPECT_EQ(asked.filters.front().patterns, QString::fromLatin1(c.offered));
        const std::filesystem::path proposal = folder / asked.initial_name.toStdString();

        dialogs.save_answers.push_back(QString::fromStdString(proposal.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        ASSERT_TRUE(wait_jobs_done());
        EXPECT_TRUE(dialogs.errors.empty());
        const cv::Mat saved = cv::imread(proposal.string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved.type(), c.saved_type);
        cv::Mat saved_rgb;
        if (saved.channels() == 1) {
            cv::merge(std::vector<cv::Mat>{saved, saved, saved}, saved_rgb);
        } else {
            saved_rgb = to_rgb(saved);
        }
        EXPECT_TRUE(same(saved_rgb, shown));
    }
}

// A 64-bit float grey TIFF (which OpenCV itself does not write) is saved as one, exactly.
TEST_F(Saving, ADoubleGreyTiffIsSavedAsOne) {
    make_app();
    cv::Mat grey;
    test_picture(CV_8UC1).convertTo(grey, CV_64FC1, 1 / 255.0);
    const std::filesystem::path source = folder / "double.tif";
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".tiff", grey, bytes));  // one channel of doubles it does write
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    open(source);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(view().proc_image().type(), CV_64FC3);
    const cv::Mat shown = view().proc_image().clone();

    save_as(folder / "doublep.tif");
    EXPECT_TRUE(dialogs.errors.empty());
    const cv::Mat saved = cv::imread((folder / "doublep.tif").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_64FC1);
    cv::Mat saved_rgb;
    cv::merge(std::vector<cv::Mat>{saved, saved, saved}, saved_rgb);
    EXPECT_TRUE(same(saved_rgb, shown));
}

// JPEG holds 8-bit samples only: a 16-bit photo's version is offered it and saved with its
// samples scaled to 8-bit, which the status bar says.
TEST_F(Saving, ASixteenBitPhotoIsSavedAsAnEightBitJpeg) {
    cv::Mat deep;
    test_picture().convertTo(deep, CV_16UC3, 257.0);
    make_app();
    open(write_file("deep.tif", deep));
    ASSERT_TRUE(wait_idle());

    save_as(folder / "deepp.jpg");
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].message.toStdString();
    EXPECT_TRUE(dialogs.saved.back().filters[0].patterns.contains(QStringLiteral("*.jpg")))
        << dialogs.saved.back().filters[0].patterns.toStdString();
    EXPECT_EQ(app->statusBar()->currentMessage(),
              QStringLiteral("Saved as deepp.jpg, its 16-bit samples reduced to 8-bit, the most "
                             ".jpg files hold"));
    const cv::Mat saved = cv::imread((folder / "deepp.jpg").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC3);
    // The restored picture on screen at a level of 65535 to 255 (257 each), encoded by OpenCV.
    cv::Mat shown;
    cv::cvtColor(view().proc_image(), shown, cv::COLOR_RGB2BGR);
    shown.convertTo(shown, CV_8U, 1 / 257.0);
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", shown, bytes));
    EXPECT_LE(cv::norm(saved, cv::imdecode(bytes, cv::IMREAD_UNCHANGED), cv::NORM_INF), 1.0);
}

// A name whose format holds no samples of the picture's depth is refused and says why.
TEST_F(Saving, AFormatThatCannotHoldTheDepthIsRefused) {
    cv::Mat deep;
    test_picture().convertTo(deep, CV_16UC3, 257.0);
    make_app();
    open(write_file("deep.png", deep));
    ASSERT_TRUE(wait_idle());

    save_as(folder / "deep.bmp");
    EXPECT_FALSE(std::filesystem::exists(folder / "deep.bmp"));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
    EXPECT_TRUE(app->statusBar()->currentMessage().startsWith(QStringLiteral(".bmp files can't")));
    EXPECT_FALSE(probe().save_dir()) << "a format refused leaves the folder unremembered";
}

}  // namespace
}  // namespace nivelux
