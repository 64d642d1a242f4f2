#include "app/save_command.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QStringList>
#include <algorithm>

#include "app/dialogs.h"
#include "app/dicom_save_refusal.h"
#include "app/save_formats.h"
#include "app/shown_pictures.h"
#include "app/source_save_refusal.h"
#include "app/status_text.h"
#include "app/widgets/status_bar.h"
#include "io/photo_files.h"
#include "view/image_canvas.h"

namespace nivelux {

namespace {

// What a saved picture records of how it was made: the source's own pixels record nothing.
std::optional<EnhanceSettings> saved_record(ViewMode mode, EnhanceSettings shown) {
    if (mode == ViewMode::original) {
        return std::nullopt;
    }
    if (mode != ViewMode::clahe) {
        shown.clahe_clip.reset();
    }
    return shown;
}

// The shown version as kept here, in BGR: the view holds its RGB version.
cv::Mat shown_bgr(ViewMode mode, const ShownPictures& shown) {
    switch (mode) {
        case ViewMode::original:
            return shown.source;
        case ViewMode::procesada:
            return shown.restored;
        case ViewMode::clahe:
            return shown.clahe;
    }
    return {};
}

// The source's format, unless it can't store this version (a float picture from a PNG, 64-bit
// float colour): then those that hold it. A grey photo's versions stay grey. A DICOM photo's
// enhanced versions are offered DICOM first, whatever the photo's file is named.
std::vector<std::string> offered_formats(const std::string& source_extension,
                                         const cv::Mat& picture, ViewMode mode,
                                         const ShownPictures& shown) {
    const int channels = shown.pictures().grey ? 1 : 3;
    if (shown.pictures().dicom) {
        return dicom_save_formats(picture.depth(), channels, mode != ViewMode::original);
    }
    std::vector<std::string> formats = save_formats(source_extension, picture.depth(), channels);
    // JPEG takes a 16-bit picture as an 8-bit one, which the save then tells.
    if (picture.depth() == CV_16U &&
        std::find(formats.begin(), formats.end(), ".jpg") == formats.end()) {
        formats.push_back(".jpg");
    }
    return formats;
}

// The frames a save to `path` has to enhance besides the picture on screen: a DICOM file holds
// every frame, other files the first alone.
FurtherFrames further_frames_for(bool dicom_save, ViewMode mode, const ShownPictures& shown) {
    if (!dicom_save) {
        return {};
    }
    const std::optional<EnhanceSettings> record = saved_record(mode, shown.settings);
    return {shown.pictures().further_frames, record.value_or(shown.settings)};
}

QList<FileFilter> save_filters(const std::vector<std::string>& formats) {
    QStringList patterns;
    for (const std::string& extension : formats) {
        patterns << QStringLiteral("*") + QString::fromStdString(extension);
    }
    return {{QStringLiteral("Imágenes"), patterns.join(QLatin1Char(' '))},
            {QStringLiteral("Todos"), QStringLiteral("*.*")}};
}

}  // namespace

SaveCommand::SaveCommand(QMainWindow& window, Dialogs& dialogs, WindowJobs& jobs,
                         std::optional<std::filesystem::path>& save_dir)
    : QObject(&window), window_(window), dialogs_(dialogs), jobs_(jobs), save_dir_(save_dir) {}

void SaveCommand::save(const ImageCanvas& canvas, const ShownPictures& shown,
                       const std::optional<std::filesystem::path>& opened) {
    if (canvas.proc_image.empty()) {
        dialogs_.show_error(&window_, QStringLiteral("Error"),
                            QStringLiteral("No hay imagen procesada"));
        return;
    }
    const ViewMode mode = canvas.view_mode;
    const std::filesystem::path& source = shown.path.value_or(*opened);
    const NameParts source_name = split_file_name(source.filename().string());
    const cv::Mat picture = shown_bgr(mode, shown);
    const std::vector<std::string> formats =
        offered_formats(source_name.extension, picture, mode, shown);
    const std::filesystem::path folder = save_dir_.value_or(source.parent_path());
    const std::string proposal = propose_save_name(folder, source_name.stem + formats.front(),
                                                   save_suffix(mode == ViewMode::clahe));

    const QString chosen = dialogs_.save_file(
        &window_, QStringLiteral("Guardar como..."), QString::fromStdString(folder.string()),
        QString::fromStdString(proposal), QString::fromStdString(formats.front()).mid(1),
        save_filters(formats));
    if (chosen.isEmpty()) {
        return;
    }
    const std::filesystem::path path(chosen.toStdString());
    // Whether this is a DICOM save is the target's name, decided here once; whether the photo
    // is a DICOM instance is what its open found.
    const bool dicom_save = is_dicom_name(path);
    const DecodedImage& photo = shown.pictures();
    const bool dicom_source = photo.dicom.has_value();
    QString refusal = source_save_refusal(path, source);
    if (refusal.isEmpty() && dicom_save) {
        refusal = dicom_target_refusal(dicom_source, mode);
    }
    if (!refusal.isEmpty()) {
        window_.statusBar()->showMessage(refusal);
        dialogs_.show_error(&window_, QStringLiteral("Error"),
                            QStringLiteral("No se pudo guardar la imagen"));
        return;
    }
    // A name whose format this build can't encode is refused before any work, as a failed
    // write would be, and leaves the folder unremembered as an unknown extension does.
    if (encodable_formats_ && !dicom_save &&
        !has_encodable_extension(path.filename().string(), *encodable_formats_)) {
        finished(path, WriteReport{WriteResult::unknown_format}, SavedMetadata{source, {}});
        return;
    }
    // The picture on screen now: a CLAHE or an arrow pressed during the save changes the view,
    // not the file.
    SavedMetadata metadata{source, saved_record(mode, shown.settings), mode == ViewMode::original,
                           photo.incomplete};
    metadata.dicom_source = dicom_source;
    SavedPicture saved{
        picture, photo.grey, std::move(metadata), {}, 1 + photo.further_frames.size(), true};
    // The photo's file as its open read it, kept alive by the photo it belongs to.
    std::shared_ptr<const Photo> file;
    if (shown.photo->file) {
        file = std::shared_ptr<const Photo>(shown.photo, &*shown.photo->file);
    }
    jobs_.save(std::move(saved), path, further_frames_for(dicom_save, mode, shown),
               std::move(file));
}

void SaveCommand::finished(const std::filesystem::path& path, const WriteReport& report,
                           const SavedMetadata& made) {
    QStatusBar& status = *window_.statusBar();
    // A name whose extension selects no format, or a format that holds no samples of the
    // picture's depth, leaves the folder unremembered; a folder that could not be written to is
    // still remembered, as after a successful save.
    const WriteResult result = report.result;
    if (result != WriteResult::unknown_format && result != WriteResult::depth_not_held) {
        save_dir_ = path.parent_path();
    }
    if (result == WriteResult::written) {
        status.showMessage(
            saved_text(path, made.source.parent_path(), report.precision_reduced,
                       report.frames_left_out, made.source_version, report.reduced_to_8_bit),
            StatusBar::kMessageMs);
        return;
    }
    if (!report.reason.empty()) {
        status.showMessage(QString::fromStdString(report.reason), StatusBar::kMessageMs);
    }
    if (result == WriteResult::depth_not_held) {
        status.showMessage(
            QStringLiteral("%1 files can't hold this picture's samples: Save offers those that can")
                .arg(QString::fromStdString(path.extension().string())),
            StatusBar::kMessageMs);
    }
    dialogs_.show_error(&window_, QStringLiteral("Error"),
                        QStringLiteral("No se pudo guardar la imagen"));
}

}  // namespace nivelux
