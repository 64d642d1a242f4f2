#include "app/app.h"

#include <QDir>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/dialogs.h"
#include "app/dicom_save_refusal.h"
#include "app/folder_photos.h"
#include "app/image_drop.h"
#include "app/save_formats.h"
#include "app/shortcuts.h"
#include "app/shown_controls.h"
#include "app/source_save_refusal.h"
#include "app/status_text.h"
#include "app/tooltips.h"
#include "app/widgets/about_window.h"
#include "app/widgets/file_name_label.h"
#include "app/widgets/slider_with_side_arrows.h"
#include "app/widgets/spinner.h"
#include "app/widgets/status_bar.h"
#include "app/widgets/stepped_slider.h"
#include "io/image_file_writer.h"
#include "io/photo_files.h"
#include "io/save_name.h"
#include "view/image_canvas.h"

namespace nivelux {

namespace {

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path to_path(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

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

// The files Upload offers first.
const QString kImageFilters = QStringLiteral("*.jpg *.png *.bmp *.tif *.dcm");

// A button as wide as `chars` digits of its font plus the style's margins, instead of the
// style's minimum width for text buttons.
void set_width_in_chars(QPushButton* button, int chars) {
    const int text_width = chars * button->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    button->setFixedWidth(text_width + 12);
}

}  // namespace

App::App(Dialogs& dialogs, ImageOperations operations, QWidget* parent)
    : App(dialogs, std::move(operations),
          std::make_shared<MemoryBudget>(default_memory_budget_bytes), kJobsComputingAtOnce,
          parent) {}

App::App(Dialogs& dialogs, ImageOperations operations, std::shared_ptr<MemoryBudget> budget,
         int jobs_computing_at_once, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Nivelux"));
    resize(1024, 768);
    setMinimumSize(800, 600);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(build_toolbar());

    canvas = new ImageCanvas(central);
    auto* canvas_padding = new QVBoxLayout;
    canvas_padding->setContentsMargins(10, 5, 10, 5);
    canvas_padding->addWidget(canvas);
    column->addLayout(canvas_padding, 1);

    column->addWidget(build_slider_row());
    setCentralWidget(central);
    build_status_bar();
    build_hint();

    jobs_ = new RestorationJobs(std::move(operations), std::move(budget), jobs_computing_at_once,
                                canvas->tiles_ahead(), this);
    connect_jobs();

    install_shortcuts(*this);
    // Drops are refused while Upload is disabled, as Upload itself is.
    new ImageDrop(
        this, [this] { return !is_busy(); },
        [this](const std::filesystem::path& path) { open_image(path); });
}

QWidget* App::build_toolbar() {
    auto* toolbar = new QFrame;
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(0);

    btn_upload = new QPushButton(QStringLiteral("Upload"), toolbar);
    btn_save = new QPushButton(QStringLiteral("Save"), toolbar);
    btn_about = new QPushButton(QStringLiteral("About"), toolbar);
    connect(btn_upload, &QPushButton::clicked, this, &App::upload);
    connect(btn_save, &QPushButton::clicked, this, &App::save_image);
    connect(btn_about, &QPushButton::clicked, this, &App::show_about);

    spinner = new Spinner(toolbar);

    auto* clahe_row = new QWidget(toolbar);
    auto* clahe_layout = new QHBoxLayout(clahe_row);
    // 1 px on each side of each button.
    clahe_layout->setContentsMargins(1, 0, 1, 0);
    clahe_layout->setSpacing(2);
    for (double clip : CLAHE_CLIPS) {
        auto* button = new QPushButton(QString::number(clip, 'f', 1), clahe_row);
        set_width_in_chars(button, 4);
        // Checked is the sunken look of the selected limit; the window alone decides it.
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, [this, clip] { _select_clahe(clip); });
        button->setToolTip(clahe_tooltip(clip));
        clahe_layout->addWidget(button);
        clahe_buttons[clip] = button;
    }
    auto* clahe_label = new QLabel(QStringLiteral("CLAHE clip limit"), toolbar);

    row->addWidget(btn_upload, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(btn_save, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    // Equal stretches on both sides keep About in the middle of the spare width.
    row->addStretch(1);
    row->addWidget(btn_about, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(clahe_row, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(clahe_label, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    return toolbar;
}

QWidget* App::build_slider_row() {
    auto* slider_row = new QFrame;
    auto* grid = new QGridLayout(slider_row);
    // 10 px around the row plus 5 px around each control.
    grid->setContentsMargins(15, 15, 15, 15);
    grid->setHorizontalSpacing(10);

    const auto command = [this] { update_image(); };
    SteppedSlider** sliders[] = {&p_slider, &q_slider, &K_slider};
    for (int column = 0; column < 3; ++column) {
        const ParameterRange& range = PARAMETER_RANGES[column];
        auto [frame, slider] =
            create_slider_with_side_arrows(slider_row, QString::fromLatin1(range.name), range.from,
                                           range.to, range.step, range.initial, command);
        *sliders[column] = slider;
        slider->setToolTip(slider_tooltip(range));
        for (auto* arrow : frame->findChildren<QPushButton*>()) {
            arrow->setToolTip(arrow_tooltip(range, arrow->text() == QStringLiteral("↑")));
        }
        grid->addWidget(frame, 0, column, Qt::AlignCenter);
        grid->setColumnStretch(column, 1);
    }
    return slider_row;
}

void App::build_status_bar() {
    setStatusBar(new StatusBar(this));
    status_file_ = new FileNameLabel(this);
    status_version_ = new QLabel(this);
    status_zoom_ = new QLabel(this);
    status_pixel_ = new QLabel(this);
    statusBar()->addWidget(status_file_);
    statusBar()->addWidget(status_version_, 1);
    statusBar()->addPermanentWidget(status_pixel_);
    statusBar()->addPermanentWidget(status_zoom_);
    connect(canvas, &ImageCanvas::view_changed, this, &App::refresh_status);
}

// A label over the view rather than drawing in it, so that the view draws only pictures.
void App::build_hint() {
    hint_ =
        new QLabel(QStringLiteral("Open a fundus photo with Upload, %1 or by dropping it here")
                       .arg(QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText)),
                   canvas);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setStyleSheet(QStringLiteral("color: grey;"));
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* centre = new QVBoxLayout(canvas);
    centre->addWidget(hint_);
}

void App::refresh_status() {
    const cv::Mat shown = canvas->_get_current_image();
    if (shown.empty() || !shown_.path) {
        return;
    }
    const QString details =
        picture_details(shown) + (shown_.dicom ? dicom_details(*shown_.dicom) : QString());
    status_file_->set_file(QString::fromStdString(shown_.path->filename().string()), details,
                           to_qstring(*shown_.path));
    status_version_->setText(version_text(canvas->view_mode, shown_.settings) +
                             (shown_.incomplete ? incomplete_text() : QString()));
    status_zoom_->setText(zoom_text(canvas->zoom, canvas->devicePixelRatioF()));
    const std::optional<QPoint> pixel = canvas->pixel_under_pointer();
    status_pixel_->setText(pixel ? sample_text(*pixel, shown, shown_.grey_source) : QString());
    // As wide as this picture's readout can be, so that the zoom beside it stays put as the
    // pointer moves, and no wider: the name before it keeps the rest.
    status_pixel_->setMinimumWidth(status_pixel_->fontMetrics().horizontalAdvance(
                                       widest_sample_text(shown, shown_.grey_source)) +
                                   StatusBar::kMargin);
}

const QLabel* App::status_file() const {
    return status_file_;
}

// The reason stays until the next command: a grader reads it after closing the box.
void App::show_refusal(const QString& reason, const QString& detail) {
    statusBar()->showMessage(detail.isEmpty() ? reason
                                              : QStringLiteral("%1 — %2").arg(reason, detail));
    // Whatever was refused, the controls go back to naming the picture on screen; a restoration
    // still to come settles them itself (_on_settled).
    if (!jobs_->restoration_pending()) {
        align_controls_with_shown();
    }
    dialogs_.show_error(this, QStringLiteral("Error"), reason);
}

void App::align_controls_with_shown() {
    if (!shown_.path && shown_.restored.empty()) {
        return;
    }
    align_slider_settings(*p_slider, *q_slider, *K_slider, shown_.settings);
    clahe_clip = shown_.clahe.empty() ? std::nullopt : shown_.settings.clahe_clip;
    show_clahe_selection(clahe_buttons, clahe_clip);
}

// A command the user gives ends what the status bar said of the one before.
void App::begin_command() {
    statusBar()->clearMessage();
}

void App::open_neighbour(int steps) {
    if (is_busy() || !browsed_path_ || steps == 0) {
        return;
    }
    begin_command();
    jobs_->find_photo(*browsed_path_, steps, photo_name_filters());
}

void App::_on_photo_found(int steps, const PhotoStep& step) {
    const QString said = step_text(steps, step.photo.has_value(), step.passed_over);
    if (said.isEmpty()) {
        statusBar()->clearMessage();
    } else {
        statusBar()->showMessage(said, kMessageMs);
    }
    if (step.photo) {
        open_file(*step.photo, false);
    }
}

void App::upload() {
    const std::filesystem::path default_folder = to_path(QDir::homePath()) / "Desktop";
    const QString chosen = dialogs_.open_file(this, QStringLiteral("Selecciona imagen"),
                                              to_qstring(upload_dir.value_or(default_folder)),
                                              {{QStringLiteral("Imágenes"), kImageFilters},
                                               {QStringLiteral("Todos"), QStringLiteral("*.*")}});
    if (chosen.isEmpty()) {
        return;
    }
    open_image(to_path(chosen));
}

void App::open_image(const std::filesystem::path& path) {
    begin_command();
    open_file(path, true);
}

// The sliders and the selection are reset only once the file turned out to be a photo: a file
// refused leaves them naming the picture still on screen.
void App::open_file(const std::filesystem::path& path, bool reset_controls) {
    upload_dir = path.parent_path();
    browsed_path_ = path;
    reset_on_open_.reset();
    if (reset_controls) {
        reset_on_open_ = ResetOnOpen{path, clahe_clip};
    }
    jobs_->open(path);
}

// The rest of the open, once the file is decoded: the photo is loaded and restored.
void App::_on_opened(const std::filesystem::path& path, const DecodedImage& photo) {
    img = photo.image;
    img_grey_ = photo.grey;
    img_further_frames_ = photo.further_frames;
    img_dicom_ = photo.dicom;
    img_incomplete_ = photo.incomplete;
    file_path = path;
    if (reset_on_open_ && reset_on_open_->path == path) {
        reset_sliders();
        // A selection made while the file was read stands, for the photo's first restoration.
        if (clahe_clip == reset_on_open_->clip_when_asked) {
            clear_clahe_selection();
        }
    }
    reset_on_open_.reset();
    start_restoration(true);
}

void App::reset_sliders() {
    show_slider_settings(*p_slider, *q_slider, *K_slider, EnhanceSettings{});
}

void App::update_image(bool first) {
    begin_command();
    if (clahe_clip) {
        clear_clahe_selection();
    }
    start_restoration(first);
}

void App::start_restoration(bool first) {
    if (img.empty()) {
        return;
    }
    const EnhanceSettings settings{p_slider->get(), q_slider->get(), K_slider->get(), std::nullopt};
    jobs_->restore(file_path, {img, img_grey_, img_further_frames_, img_dicom_, img_incomplete_},
                   settings, first);
}

void App::_on_restored(const Restoration& result) {
    std::vector<cv::Mat> replaced = {shown_.source, shown_.restored, shown_.clahe};
    replaced.insert(replaced.end(), shown_.further_frames.begin(), shown_.further_frames.end());
    shown_ = {result.path,           result.settings, result.grey_source,
              result.source,         result.restored, cv::Mat(),
              result.further_frames, result.dicom,    result.incomplete};
    jobs_->release(std::move(replaced));
    _on_done(result.orig_rgb, result.proc_rgb, cv::Mat(), result.first);
}

void App::_on_done(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb, const cv::Mat& clahe_rgb,
                   bool first) {
    std::vector<cv::Mat> replaced = {canvas->orig_image, canvas->proc_image, canvas->clahe_image};
    canvas->show_images(orig_rgb, proc_rgb, clahe_rgb, first);
    hint_->hide();
    jobs_->release(std::move(replaced));
    refresh_status();
}

// Once the last restoration asked for is in, a CLAHE selected while it ran is applied to its
// result. Should it have failed, the picture on screen may even be another photo's: the controls
// go back to naming it, the CLAHE on screen included (Page Down onto a file that is no image
// carries it on to the next photo).
void App::_on_settled(bool restored) {
    if (!restored) {
        align_controls_with_shown();
    } else if (clahe_clip) {
        apply_clahe();
    }
}

void App::_select_clahe(double value) {
    begin_command();
    clahe_clip = value;
    show_clahe_selection(clahe_buttons, clahe_clip);
    apply_clahe();
}

void App::apply_clahe() {
    if (clahe_clip) {
        jobs_->clahe(shown_.restored, *clahe_clip);
    }
}

void App::_on_clahe(const ClaheResult& result) {
    // A restoration that started later may have ended first (jobs may compute side by side):
    // a CLAHE of a picture no longer shown is dropped.
    if (shown_.restored.empty() || result.restored.data != shown_.restored.data) {
        return;
    }
    jobs_->release({shown_.clahe});
    shown_.clahe = result.clahe;
    shown_.settings.clahe_clip = result.clip;
    _on_done_show_clahe(result.clahe_rgb);
}

void App::_on_done_show_clahe(const cv::Mat& clahe_rgb) {
    std::vector<cv::Mat> replaced = {canvas->clahe_image};
    canvas->clahe_image = clahe_rgb;
    canvas->view_mode = ViewMode::clahe;
    canvas->_update_canvas();
    jobs_->release(std::move(replaced));
}

void App::clear_clahe_selection() {
    clahe_clip.reset();
    show_clahe_selection(clahe_buttons, clahe_clip);
}

void App::show_busy(bool busy) {
    if (busy) {
        btn_upload->setEnabled(false);
        btn_save->setEnabled(false);
        for (SteppedSlider* slider : {p_slider, q_slider, K_slider}) {
            slider->set_active(false);
        }
        start_spinner();
        return;
    }
    stop_spinner();
    btn_upload->setEnabled(true);
    btn_save->setEnabled(true);
    for (SteppedSlider* slider : {p_slider, q_slider, K_slider}) {
        slider->set_active(true);
    }
}

bool App::is_busy() const {
    return jobs_->is_busy();
}

bool App::has_jobs_running() const {
    return jobs_->has_jobs_running();
}

bool App::is_opening() const {
    return jobs_->is_opening();
}

void App::set_image_reader(RestorationJobs::ImageReader reader) {
    jobs_->set_image_reader(std::move(reader));
}

std::shared_ptr<PendingWrites> App::pending_writes() const {
    return jobs_->pending_writes();
}

void App::start_spinner() {
    spinner->start_spinner();
}

void App::stop_spinner() {
    spinner->stop_spinner();
}

void App::save_image() {
    begin_command();
    if (canvas->proc_image.empty()) {
        dialogs_.show_error(this, QStringLiteral("Error"),
                            QStringLiteral("No hay imagen procesada"));
        return;
    }
    const std::filesystem::path& source = shown_.path.value_or(*file_path);
    const NameParts source_name = split_file_name(source.filename().string());
    const cv::Mat picture = shown_bgr();
    const std::vector<std::string> formats = offered_formats(source_name.extension, picture);
    const std::string offered_name = source_name.stem + formats.front();
    const std::filesystem::path folder = save_dir.value_or(source.parent_path());
    const std::string suffix = save_suffix(canvas->view_mode == ViewMode::clahe);
    const std::string proposal = propose_save_name(folder, offered_name, suffix);

    QStringList patterns;
    for (const std::string& extension : formats) {
        patterns << QStringLiteral("*") + QString::fromStdString(extension);
    }
    const QString chosen = dialogs_.save_file(
        this, QStringLiteral("Guardar como..."), to_qstring(folder),
        QString::fromStdString(proposal), QString::fromStdString(formats.front()).mid(1),
        {{QStringLiteral("Imágenes"), patterns.join(QLatin1Char(' '))},
         {QStringLiteral("Todos"), QStringLiteral("*.*")}});
    if (chosen.isEmpty()) {
        return;
    }
    const std::filesystem::path path = to_path(chosen);
    QString refusal = source_save_refusal(path, source);
    if (refusal.isEmpty()) {
        refusal = dicom_save_refusal(path, shown_.dicom.has_value(), canvas->view_mode);
    }
    if (!refusal.isEmpty()) {
        statusBar()->showMessage(refusal);
        dialogs_.show_error(this, QStringLiteral("Error"),
                            QStringLiteral("No se pudo guardar la imagen"));
        return;
    }
    // A name whose format this build can't encode is refused before any work, as a failed
    // write would be, and leaves the folder unremembered as an unknown extension does.
    if (encodable_formats_ && !is_dicom_name(path) &&
        !has_encodable_extension(path.filename().string(), *encodable_formats_)) {
        _on_saved(path, WriteReport{WriteResult::unknown_format}, SavedMetadata{source, {}});
        return;
    }
    // The picture on screen now: a CLAHE or an arrow pressed during the save changes the view,
    // not the file.
    jobs_->save({picture,
                 shown_.grey_source,
                 SavedMetadata{source, saved_record(canvas->view_mode, shown_.settings),
                               canvas->view_mode == ViewMode::original, shown_.incomplete},
                 {},
                 1 + shown_.further_frames.size(),
                 true},
                path, further_frames_for(path));
}

// The source's format, unless it can't store this version (a float picture from a PNG, 64-bit
// float colour): then those that hold it. A grey photo's versions stay grey. A DICOM photo's
// enhanced versions are offered DICOM first, whatever the photo's file is named.
std::vector<std::string> App::offered_formats(const std::string& source_extension,
                                              const cv::Mat& picture) const {
    const int channels = shown_.grey_source ? 1 : 3;
    if (shown_.dicom) {
        return dicom_save_formats(picture.depth(), channels,
                                  canvas->view_mode != ViewMode::original);
    }
    std::vector<std::string> formats = save_formats(source_extension, picture.depth(), channels);
    // JPEG takes a 16-bit picture as an 8-bit one, which the save then tells.
    if (picture.depth() == CV_16U &&
        std::find(formats.begin(), formats.end(), ".jpg") == formats.end()) {
        formats.push_back(".jpg");
    }
    return formats;
}

FurtherFrames App::further_frames_for(const std::filesystem::path& path) const {
    if (!is_dicom_name(path)) {
        return {};
    }
    const std::optional<EnhanceSettings> record = saved_record(canvas->view_mode, shown_.settings);
    return {shown_.further_frames, record.value_or(shown_.settings)};
}

// The shown version as kept here, in BGR: the view holds its RGB version.
cv::Mat App::shown_bgr() const {
    switch (canvas->view_mode) {
        case ViewMode::original:
            return shown_.source;
        case ViewMode::procesada:
            return shown_.restored;
        case ViewMode::clahe:
            return shown_.clahe;
    }
    return {};
}

void App::_on_saved(const std::filesystem::path& path, const WriteReport& report,
                    const SavedMetadata& made) {
    // A name whose extension selects no format, or a format that holds no samples of the
    // picture's depth, leaves the folder unremembered; a folder that could not be written to is
    // still remembered, as after a successful save.
    const WriteResult result = report.result;
    if (result != WriteResult::unknown_format && result != WriteResult::depth_not_held) {
        save_dir = path.parent_path();
    }
    if (result == WriteResult::written) {
        statusBar()->showMessage(
            saved_text(path, made.source.parent_path(), report.precision_reduced,
                       report.frames_left_out, made.source_version, report.reduced_to_8_bit),
            kMessageMs);
        return;
    }
    if (!report.reason.empty()) {
        statusBar()->showMessage(QString::fromStdString(report.reason), kMessageMs);
    }
    if (result == WriteResult::depth_not_held) {
        statusBar()->showMessage(
            QStringLiteral("%1 files can't hold this picture's samples: Save offers those that can")
                .arg(QString::fromStdString(path.extension().string())),
            kMessageMs);
    }
    dialogs_.show_error(this, QStringLiteral("Error"),
                        QStringLiteral("No se pudo guardar la imagen"));
}

void App::show_about() {
    open_about_window(this);
}

void App::connect_jobs() {
    connect(jobs_, &RestorationJobs::busy_changed, this, &App::show_busy);
    connect(jobs_, &RestorationJobs::refused, this, &App::show_refusal);
    connect(jobs_, &RestorationJobs::opened, this, &App::_on_opened);
    connect(jobs_, &RestorationJobs::restored, this, &App::_on_restored);
    connect(jobs_, &RestorationJobs::clahe_done, this, &App::_on_clahe);
    connect(jobs_, &RestorationJobs::restoration_settled, this, &App::_on_settled);
    connect(jobs_, &RestorationJobs::saved, this, &App::_on_saved);
    connect(jobs_, &RestorationJobs::photo_found, this, &App::_on_photo_found);
}

}  // namespace nivelux
