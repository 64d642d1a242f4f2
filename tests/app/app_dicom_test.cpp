// DICOM photos in the window, as a clinic's archive hands them out: opened by name or by their
// DICM mark, told in the status bar by frame, eye and date, stepped through among JPEGs with the
// program's own derived instances passed over, and saved back as DICOM with every frame enhanced.
#include <QApplication>
#include <QStatusBar>
#include <fstream>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "app/app_fixture.h"
#include "app/start_window.h"
#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "pipeline/enhancement.h"
#include "pipeline/frames_save_peak.h"
#include "support/class_sources.h"
#include "support/dicom_samples.h"

namespace nivelux {
namespace {

// Two frames of a stereo pair in the instance's RGB order, unlike each other.
std::vector<cv::Mat> stereo_pair() {
    cv::Mat left = test_picture();
    cv::Mat right = test_picture();
    cv::flip(right, right, 1);
    return {left, right};
}

class DicomWindow : public AppFixture {
protected:
    void SetUp() override {
        make_app();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    std::filesystem::path write_dicom(const std::string& name, std::vector<cv::Mat> frames,
                                      const std::string& laterality = "",
                                      const std::string& acquisition_date = "",
                                      bool jpeg_inside = false) {
        DicomSample sample;
        sample.frames = std::move(frames);
        sample.laterality = laterality;
        sample.acquisition_date = acquisition_date;
        if (jpeg_inside) {
            sample.transfer_syntax = JPEG_BASELINE;
            sample.photometric = "YBR_FULL_422";
        }
        const std::filesystem::path path = folder / name;
        write_dicom_sample(path, sample);
        return path;
    }

    // A derived instance as the program saves one of `source`: it carries no XMP record.
    void write_own_output(const std::string& name, const std::filesystem::path& source) {
        const DecodedImage decoded = decode_image(source);
        ASSERT_FALSE(decoded.image.empty());
        SavedPicture picture{decoded.image, decoded.grey, SavedMetadata{source, EnhanceSettings{}},
                             decoded.further_frames};
        ASSERT_EQ(write_picture_file(folder / name, picture).result, WriteResult::written);
    }

    // Waits until the status bar names `file` and the photo's restoration is in.
    [[nodiscard]] bool wait_shown(const QString& file) {
        return wait_for(
            [&] { return !app->is_busy() && app->status_file()->text().startsWith(file + "  "); });
    }

    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        QTest::keyClick(target, key);
    }

    // The save dialog Save asks, cancelled.
    FakeDialogs::FileDialog ask_save() {
        dialogs.saved.clear();
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        EXPECT_EQ(dialogs.saved.size(), 1u);
        return dialogs.saved.empty() ? FakeDialogs::FileDialog{} : dialogs.saved.front();
    }

    void save_as(const std::filesystem::path& path) {
        dialogs.save_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        EXPECT_TRUE(wait_jobs_done());
    }

    void show_version(ViewMode mode) {
        for (int clicks = 0; clicks < 3 && view().view_mode() != mode; ++clicks) {
            QTest::mouseClick(probe().canvas(), Qt::RightButton, {},
                              probe().canvas()->rect().center());
        }
        ASSERT_EQ(view().view_mode(), mode);
    }

    QString message() const { return app->statusBar()->currentMessage(); }
};

// A .dcm name and a name without extension that carries the DICM mark open alike, from Upload
// and from the command line; the first frame is shown, and the status bar adds the frame, eye and
// date the file gives after the size and depth. A plain JPEG gets none of it.
TEST_F(DicomWindow, OpensDicomFilesAndTellsTheirFrameEyeAndDate) {
    const std::vector<cv::Mat> frames = stereo_pair();
    struct Case {
        std::filesystem::path path;
        bool from_command_line;
        cv::Mat first_frame;  // RGB
        const char* details;
    };
    const cv::Mat jpeg_picture = test_picture();
    const Case cases[] = {
        {write_dicom("fundus.dcm", frames, "R", "20240517"), false, frames[0],
         "  64 × 48, 8-bit, frame 1 of 2, OD, 2024-05-17"},
        {write_dicom("IM000001", {frames[1]}, "L"), true, frames[1], "  64 × 48, 8-bit, OS"},
        {write_dicom("undated.dcm", {frames[0]}), false, frames[0], "  64 × 48, 8-bit"},
        // As most cameras store them; JPEG's losses leave no picture to compare exactly.
        {write_dicom("camera.dcm", frames, "L", "20231102", true), false, cv::Mat(),
         "  64 × 48, 8-bit, frame 1 of 2, OS, 2023-11-02"},
        {write_file("plain.jpg", jpeg_picture), true, cv::Mat(), "  64 × 48, 8-bit"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromStdString(c.path.filename().string());
        SCOPED_TRACE(name.toStdString());
        if (c.from_command_line) {
            start_window(*app, c.path);
        } else {
            open(c.path);
        }
        ASSERT_TRUE(wait_shown(name)) << app->status_file()->text().toStdString();
        EXPECT_TRUE(wait_for([&] {
            return app->status_file()->text() == name + QString::fromUtf8(c.details);
        })) << app->status_file()->text().toStdString();
        EXPECT_TRUE(dialogs.errors.empty());
        if (!c.first_frame.empty()) {
            EXPECT_TRUE(same(view().orig_image(), c.first_frame));
        }
    }
}

// Page Down and Page Up visit .dcm files and DICOM files named without an extension among the
// JPEGs, and pass over the instances the program derived, as they do its other outputs.
TEST_F(DicomWindow, PageKeysVisitDicomFilesAndPassOverTheProgramsOwn) {
    write_file("a.jpg", test_picture());
    const std::filesystem::path b = write_dicom("b.dcm", stereo_pair(), "R", "20240517");
    ASSERT_NO_FATAL_FAILURE(write_own_output("bp.dcm", b));
    write_dicom("c", {test_picture()}, "L");
    std::ofstream(folder / "notes") << "no picture, no DICM mark";
    write_file("d.jpg", test_picture());
    open(folder / "a.jpg");
    ASSERT_TRUE(wait_shown(QStringLiteral("a.jpg")));

    struct Step {
        Qt::Key key;
        const char* shown;
        const char* message;
    };
    const Step steps[] = {
        {Qt::Key_PageDown, "b.dcm", ""},
        {Qt::Key_PageDown, "c", "Passed over 1 picture saved by Nivelux"},
        {Qt::Key_PageDown, "d.jpg", ""},
        {Qt::Key_PageDown, "d.jpg", "This is the last photo in the folder"},
        {Qt::Key_PageUp, "c", ""},
        {Qt::Key_PageUp, "b.dcm", "Passed over 1 picture saved by Nivelux"},
    };
    // Every message of a step, caught as it shows: one stays only for a while.
    QStringList messages;
    const QObject listening;  // goes before the list
    QObject::connect(app->statusBar(), &QStatusBar::messageChanged, &listening,
                     [&](const QString& text) { messages << text; });
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.shown) + " " + s.message);
        messages.clear();
        press(s.key);
        const QString expected = QString::fromUtf8(s.message);
        EXPECT_TRUE(wait_for([&] {
            return !app->is_busy() &&
                   app->status_file()->text().startsWith(QString::fromUtf8(s.shown) + "  ") &&
                   (expected.isEmpty() || messages.contains(expected));
        })) << app->status_file()->text().toStdString()
            << " / " << message().toStdString();
        messages.removeAll(QString());
        messages.removeAll(expected);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral(" / ")).toStdString();
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

// Save proposes the DICOM photo's name with the version's suffix and a .dcm extension, and lists
// DICOM first; TIFF, PNG and JPEG stay on offer. The source's own pixels are offered no DICOM.
TEST_F(DicomWindow, SaveProposesADcmNameAndOffersDicomFirst) {
    const QString enhanced_formats = QStringLiteral("*.dcm *.tif *.png *.jpg");
    struct Case {
        const char* file;
        ViewMode mode;
        const char* proposal;
        const char* extension;
        QString patterns;
    };
    const Case cases[] = {
        {"fundus.dcm", ViewMode::procesada, "fundusp.dcm", "dcm", enhanced_formats},
        {"fundus.dcm", ViewMode::clahe, "fundusc.dcm", "dcm", enhanced_formats},
        {"fundus.dcm", ViewMode::original, "fundusp.tif", "tif", "*.tif *.png *.jpg"},
        {"IM000007", ViewMode::procesada, "IM000007p.dcm", "dcm", enhanced_formats},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.proposal);
        open(write_dicom(c.file, stereo_pair()));
        ASSERT_TRUE(wait_shown(QString::fromLatin1(c.file)));
        if (c.mode == ViewMode::clahe) {
            press_clahe(2.0);
            ASSERT_TRUE(wait_for([&] { return !app->is_busy() && !view().clahe_image().empty(); }));
        }
        show_version(c.mode);
        const FakeDialogs::FileDialog asked = ask_save();
        EXPECT_EQ(asked.initial_name, QString::fromLatin1(c.proposal));
        EXPECT_EQ(asked.default_extension, QString::fromLatin1(c.extension));
        EXPECT_EQ(asked.filters, (QList<FileFilter>{{"Imágenes", c.patterns}, {"Todos", "*.*"}}));
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

// Saved to .dcm, a two-frame photo's file holds both frames, each enhanced as the version on
// screen was: restored, or restored and equalised at the selected clip.
TEST_F(DicomWindow, SavingToDcmEnhancesEveryFrameAsTheVersionOnScreen) {
    const std::filesystem::path source = write_dicom("pair.dcm", stereo_pair(), "R", "20240517");
    const DecodedImage decoded = decode_image(source);
    ASSERT_EQ(decoded.further_frames.size(), 1u);
    struct Case {
        std::optional<double> clip;
        const char* saved;
    };
    const Case cases[] = {{std::nullopt, "pairp.dcm"}, {2.0, "pairc.dcm"}};
    open(source);
    ASSERT_TRUE(wait_shown(QStringLiteral("pair.dcm")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        if (c.clip) {
            press_clahe(*c.clip);
            ASSERT_TRUE(wait_for([&] { return !app->is_busy() && !view().clahe_image().empty(); }));
        }
        ASSERT_EQ(view().view_mode(), c.clip ? ViewMode::clahe : ViewMode::procesada);
        save_as(folder / c.saved);
        EXPECT_TRUE(dialogs.errors.empty());
        EXPECT_TRUE(message().startsWith(QStringLiteral("Saved as ") + c.saved))
            << message().toStdString();

        const DecodedImage saved = decode_image(folder / c.saved);
        ASSERT_FALSE(saved.image.empty());
        ASSERT_EQ(saved.further_frames.size(), 1u);
        const EnhanceSettings settings{P_RANGE.initial, Q_RANGE.initial, K_RANGE.initial, c.clip};
        EXPECT_TRUE(same(saved.image, enhance_for_saving(decoded.image, settings)));
        EXPECT_TRUE(
            same(saved.further_frames[0], enhance_for_saving(decoded.further_frames[0], settings)));
        ASSERT_TRUE(saved.dicom.has_value());
        EXPECT_EQ(saved.dicom->frames, 2);
    }
}

// Only DICOM holds several frames: a multi-frame photo saved as PNG or TIFF keeps its first, and
// the status bar says so, where a one-frame photo's save says nothing of frames.
TEST_F(DicomWindow, SavingAMultiFramePhotoToAnotherFormatSaysOnlyTheFirstFrameIsKept) {
    struct Case {
        const char* photo;
        std::vector<cv::Mat> frames;
        const char* saved;
        const char* expected;
    };
    const Case cases[] = {
        {"pair.dcm", stereo_pair(), "pairp.png", "Saved as pairp.png, frame 1 of 2 only"},
        {"three.dcm",
         {test_picture(), test_picture(), test_picture()},
         "threep.tif",
         "Saved as threep.tif, frame 1 of 3 only"},
        {"one.dcm", {test_picture()}, "onep.jpg", "Saved as onep.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        open(write_dicom(c.photo, c.frames));
        ASSERT_TRUE(wait_shown(QString::fromUtf8(c.photo)));
        save_as(folder / c.saved);
        EXPECT_TRUE(dialogs.errors.empty());
        EXPECT_EQ(message(), QString::fromUtf8(c.expected));
        const DecodedImage saved = decode_image(folder / c.saved);
        ASSERT_FALSE(saved.image.empty());
        EXPECT_TRUE(saved.further_frames.empty());
    }
}

// A DICOM file is a derived instance of an enhanced version: the source's own pixels, or a photo
// that came from no DICOM file, are refused with the reason, and nothing is written.
TEST_F(DicomWindow, SavingToDcmRefusesTheSourceVersionAndANonDicomPhoto) {
    struct Case {
        std::filesystem::path photo;
        ViewMode mode;
        const char* reason;
    };
    const Case cases[] = {
        {write_dicom("fundus.dcm", stereo_pair()), ViewMode::original,
         "The source is in the archive already: DICOM saves the restored or CLAHE version"},
        {write_file("plain.png", test_picture()), ViewMode::procesada,
         "DICOM files are saved only from a DICOM photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        open(c.photo);
        ASSERT_TRUE(wait_shown(QString::fromStdString(c.photo.filename().string())));
        show_version(c.mode);
        dialogs.errors.clear();
        save_as(folder / "out.dcm");
        EXPECT_EQ(message(), QString::fromUtf8(c.reason));
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].message, QStringLiteral("No se pudo guardar la imagen"));
        EXPECT_FALSE(std::filesystem::exists(folder / "out.dcm"));
    }
}

// Saved from the CLAHE version, a source of any class, big endian or not, gives a derived
// instance dciodvfy finds nothing new in, and a grey one stays grey; one that no class for
// derived pictures holds is refused with the reason in the status bar.
TEST_F(DicomWindow, SavingToDcmGivesAValidInstanceWhateverTheSourcesClass) {
    for (const std::string kind : {"ct_big_endian", "us_multi_frame_grey", "sc_grey_12_bit"}) {
        SCOPED_TRACE(kind);
        const std::filesystem::path source = folder / (kind + ".dcm");
        make_class_source(kind, source);
        open(source);
        ASSERT_TRUE(wait_shown(QString::fromStdString(source.filename().string())));
        press_clahe(2.0);
        ASSERT_TRUE(wait_for([&] { return !app->is_busy() && !view().clahe_image().empty(); }));
        const std::filesystem::path saved = folder / (kind + "c.dcm");
        save_as(saved);
        EXPECT_TRUE(dialogs.errors.empty());
        EXPECT_TRUE(message().startsWith(QStringLiteral("Saved as "))) << message().toStdString();
        EXPECT_EQ(new_dciodvfy_errors(source, saved), std::set<std::string>{});
        EXPECT_TRUE(decode_image(saved).grey);
    }

    const std::filesystem::path deep = folder / "deep.dcm";
    make_class_source("us_multi_frame_rgb_16_bit", deep);
    open(deep);
    ASSERT_TRUE(wait_shown(QStringLiteral("deep.dcm")));
    save_as(folder / "deepp.dcm");
    EXPECT_TRUE(wait_for([&] { return !dialogs.errors.empty(); }));
    EXPECT_EQ(
        message(),
        QStringLiteral("no DICOM class for derived pictures holds 2 frames of 16-bit colour"));
    EXPECT_FALSE(std::filesystem::exists(folder / "deepp.dcm"));
}

// A grey photo's CLAHE version is saved grey: one channel in a PNG.
TEST_F(DicomWindow, AGreyPhotosClaheVersionIsSavedGrey) {
    cv::Mat grey(48, 64, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y) {
        for (int x = 0; x < grey.cols; ++x) {
            grey.at<uchar>(y, x) =
                cv::saturate_cast<uchar>(30 + 3 * x + ((x - 30) * (y - 20) & 15));
        }
    }
    const std::filesystem::path photo = folder / "grey.png";
    ASSERT_TRUE(cv::imwrite(photo.string(), grey));
    open(photo);
    ASSERT_TRUE(wait_shown(QStringLiteral("grey.png")));
    press_clahe(2.0);
    ASSERT_TRUE(wait_for([&] { return !app->is_busy() && !view().clahe_image().empty(); }));
    save_as(folder / "greyc.png");
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(cv::imread((folder / "greyc.png").string(), cv::IMREAD_UNCHANGED).channels(), 1);
}

// The further frames count in what a save needs: a budget that holds the photo's open, its
// restoration and a one-frame save, but not the second frame's enhancement, refuses the save.
TEST_F(DicomWindow, ASaveWhoseFramesExceedTheMemoryIsRefused) {
    const std::size_t budget = frames_save_peak_bytes(48, 64, 1, 2, false) - 1;
    ASSERT_GT(budget, frames_save_peak_bytes(48, 64, 1, 1, false));
    ASSERT_GT(budget, restoration_job_peak_bytes(48, 64, 3, 1) + 64 * 48 * 3);
    app = std::make_unique<App>(dialogs, ImageOperations{}, std::make_shared<MemoryBudget>(budget));
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    open(write_dicom("pair.dcm", stereo_pair()));
    ASSERT_TRUE(wait_shown(QStringLiteral("pair.dcm")));
    ASSERT_TRUE(dialogs.errors.empty());

    save_as(folder / "pairp.dcm");
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message,
              QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    EXPECT_FALSE(std::filesystem::exists(folder / "pairp.dcm"));

    // The first frame alone still fits, in a format that holds no more.
    save_as(folder / "pairp.png");
    EXPECT_TRUE(std::filesystem::exists(folder / "pairp.png"));
    EXPECT_EQ(dialogs.errors.size(), 1u);
}

}  // namespace
}  // namespace nivelux
