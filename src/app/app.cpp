/*
 * Builds the main window and routes its commands into jobs, then puts what the jobs hand back on
 * screen. An open runs from open_file through _on_opened to start_restoration, which reads the
 * sliders and queues the restoration; _on_restored shows the result, and _on_settled then applies
 * the CLAHE that is still selected. The shared state is img and file_path, which change once a
 * file has been decoded, and clahe_clip, which has to stay in step with the toolbar's buttons. The
 * pictures on screen belong to results_, and when a command is refused or a restoration fails the
 * controls are set back from them.
 */
#include "app/app.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/busy_look.h"
#include "app/dialogs.h"
#include "app/empty_view_hint.h"
#include "app/folder_stepper.h"
#include "app/image_drop.h"
#include "app/photo_opening.h"
#include "app/results_on_screen.h"
#include "app/save_command.h"
#include "app/shortcuts.h"
#include "app/shown_controls.h"
#include "app/slider_row.h"
#include "app/toolbar.h"
#include "app/widgets/about_window.h"
#include "app/widgets/spinner.h"
#include "app/widgets/status_bar.h"
#include "app/widgets/stepped_slider.h"
#include "view/image_canvas.h"

namespace nivelux {

namespace {

// The path's characters are read as UTF-8 here, and to_path writes UTF-8 back.
QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path to_path(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

// The files Upload offers first.
const QString kImageFilters = QStringLiteral("*.jpg *.png *.bmp *.tif *.dcm");

}  // namespace

// Each window built this way gets a memory budget of its own; windows meant to share one need the
// other constructor.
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

    column->addWidget(build_toolbar(central));

    canvas = new ImageCanvas(central);
    auto* canvas_padding = new QVBoxLayout;
    canvas_padding->setContentsMargins(10, 5, 10, 5);
    canvas_padding->addWidget(canvas);
    // Stretch 1 gives the canvas the spare height when the window grows, while the toolbar and the
    // slider row, added without a stretch, keep theirs.
    column->addLayout(canvas_padding, 1);

    column->addWidget(build_slider_row(central));
    setCentralWidget(central);
    setStatusBar(new StatusBar(this));
    // Has to follow setStatusBar: QMainWindow::statusBar() creates a plain bar when none is
    // installed, and the readout would then sit in the wrong one.
    status_ = new StatusReadout(*statusBar());
    // refresh_status reads results_, which is set further down, so nothing between here and there
    // may make the canvas emit view_changed.
    connect(canvas, &ImageCanvas::view_changed, this, &App::refresh_status);
    hint_ = add_empty_view_hint(*canvas);

    jobs_ = new WindowJobs(std::move(operations), std::move(budget), jobs_computing_at_once,
                           canvas->tiles_ahead(), this);
    // Dereferences the buttons, sliders and spinner, which are null until build_toolbar and
    // build_slider_row have run.
    busy_look_ =
        new BusyLook(*btn_upload, *btn_save, {p_slider, q_slider, K_slider}, *spinner, this);
    opening_ = new PhotoOpening(*jobs_, this);
    results_ = new ResultsOnScreen(*canvas, *hint_, *jobs_, this);
    save_ = new SaveCommand(*this, dialogs_, *jobs_, save_dir);
    // Passing false keeps the sliders and the CLAHE selection while stepping through a folder; the
    // path also skips open_image, since open_neighbour has already begun the command.
    stepper_ = new FolderStepper(
        *jobs_, *statusBar(), [this](const std::filesystem::path& path) { open_file(path, false); },
        this);
    // Comes after all the helpers, because Qt makes no connection to a null object.
    connect_jobs();

    install_shortcuts(*this);
    // Drops are refused while Upload is disabled, as Upload itself is.
    new ImageDrop(
        this, [this] { return !is_busy(); },
        [this](const std::filesystem::path& path) { open_image(path); });
}

// The toolbar's and the slider row's commands.
QWidget* App::build_toolbar(QWidget* parent) {
    // The namespace is needed: inside the class the plain name finds this method, which hides the
    // free function.
    const Toolbar toolbar = nivelux::build_toolbar(parent);
    btn_upload = toolbar.upload;
    btn_save = toolbar.save;
    btn_about = toolbar.about;
    spinner = toolbar.spinner;
    clahe_buttons = toolbar.clahe_buttons;
    connect(btn_upload, &QPushButton::clicked, this, &App::upload);
    connect(btn_save, &QPushButton::clicked, this, &App::save_image);
    connect(btn_about, &QPushButton::clicked, this, &App::show_about);
    for (const auto& [clip, button] : clahe_buttons) {
        // The init-capture gives each button its own copy of its clip value; C++17 does not let a
        // lambda capture a structured binding by name.
        connect(button, &QPushButton::clicked, this, [this, clip = clip] { _select_clahe(clip); });
    }
    return toolbar.frame;
}

QWidget* App::build_slider_row(QWidget* parent) {
    // Calls update_image with first left false, so moving a slider does not fit the view anew.
    const SliderRow row = nivelux::build_slider_row(parent, [this] { update_image(); });
    p_slider = row.p;
    q_slider = row.q;
    K_slider = row.K;
    return row.frame;
}

void App::refresh_status() {
    status_->refresh(*canvas, results_->shown());
}

// The reason stays until the next command: a grader reads it after closing the box.
void App::show_refusal(const QString& reason, const QString& detail) {
    // Both texts go into one arg() call, so a "%2" that happens to occur in the reason is shown as
    // it is and not replaced by the detail.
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
    const ShownPictures& shown = results_->shown();
    if (!shown.path && shown.restored.empty()) {
        return;
    }
    align_slider_settings(*p_slider, *q_slider, *K_slider, shown.settings);
    // The selection follows the picture and not the request: while no CLAHE picture is shown, no
    // button stays selected, even if the settings carry a clip.
    clahe_clip = shown.clahe.empty() ? std::nullopt : shown.settings.clahe_clip;
    show_clahe_selection(clahe_buttons, clahe_clip);
}

// A command the user gives ends what the status bar said of the one before.
void App::begin_command() {
    statusBar()->clearMessage();
}

void App::open_neighbour(int steps) {
    // Checked before begin_command, so a step that is not taken does not clear the status bar.
    if (is_busy() || !stepper_->can_step(steps)) {
        return;
    }
    begin_command();
    stepper_->step(steps);
}

void App::upload() {
    const std::filesystem::path default_folder = to_path(QDir::homePath()) / "Desktop";
    const QString chosen = dialogs_.open_file(this, QStringLiteral("Selecciona imagen"),
                                              to_qstring(upload_dir.value_or(default_folder)),
                                              {{QStringLiteral("Imágenes"), kImageFilters},
                                               {QStringLiteral("Todos"), QStringLiteral("*.*")}});
    // An empty name means the dialog was cancelled; returning here leaves the last message and
    // upload_dir alone.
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
    // Both are set before the file is known to be a photo: after a refusal, Upload still starts in
    // this folder and the next step counts from this file. img and file_path wait for _on_opened,
    // so the sliders go on working with the previous photo.
    upload_dir = path.parent_path();
    stepper_->set_current(path);
    opening_->open(path, reset_controls, clahe_clip);
}

// The rest of the open, once the file is decoded: the photo is loaded and restored.
void App::_on_opened(const std::filesystem::path& path, std::shared_ptr<const OpenedPhoto> photo) {
    img = photo->pictures.image;
    file_path = path;
    // Has to come before start_restoration, which asks opening_ for the photo belonging to img.
    // The clip is passed again because the CLAHE buttons may have changed it since open was
    // called. The photo is moved away here, so img is taken from it first.
    const PhotoOpening::Reset reset = opening_->take(path, std::move(photo), clahe_clip);
    if (reset.sliders) {
        // Done before start_restoration, which reads p, q and K back from the sliders; the other
        // way round, the new photo would be restored with the old values.
        show_slider_settings(*p_slider, *q_slider, *K_slider, EnhanceSettings{});
    }
    if (reset.selection) {
        clear_clahe_selection();
    }
    start_restoration(true);
}

void App::update_image(bool first) {
    begin_command();
    // Dropping the selection keeps _on_settled from applying CLAHE to the new result. Opening a
    // file calls start_restoration directly, so a selection can carry over there.
    if (clahe_clip) {
        clear_clahe_selection();
    }
    start_restoration(first);
}

void App::start_restoration(bool first) {
    if (img.empty()) {
        return;
    }
    // The clip is left out even when one is selected: CLAHE is a separate job, run on the restored
    // picture once the restoration has settled.
    const EnhanceSettings settings{p_slider->get(), q_slider->get(), K_slider->get(), std::nullopt};
    jobs_->restore(file_path, opening_->photo_of(img), settings, first);
}

void App::_on_restored(const Restoration& result) {
    results_->take_restoration(result);
    // The empty matrix stands for no CLAHE picture, as none has been made from this restoration
    // yet.
    _on_done(result.orig_rgb, result.proc_rgb, cv::Mat(), result.first);
}

void App::_on_done(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb, const cv::Mat& clahe_rgb,
                   bool first) {
    results_->show(orig_rgb, proc_rgb, clahe_rgb, first);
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
    // Asks at once, using the restored picture on screen. If a restoration is still running, say
    // when 2.0 is picked just after a slider moved, clahe_clip stays 2.0 and _on_settled asks
    // again with the new result.
    apply_clahe();
}

void App::apply_clahe() {
    if (clahe_clip) {
        jobs_->clahe(results_->shown().restored, *clahe_clip);
    }
}

void App::_on_clahe(const ClaheResult& result) {
    // A result that take_clahe turns down is dropped, and the screen stays as it is.
    if (results_->take_clahe(result)) {
        _on_done_show_clahe(result.clahe_rgb);
    }
}

void App::_on_done_show_clahe(const cv::Mat& clahe_rgb) {
    results_->show_clahe(clahe_rgb);
}

void App::clear_clahe_selection() {
    // The value and the buttons change together; the picture on screen is not touched.
    clahe_clip.reset();
    show_clahe_selection(clahe_buttons, clahe_clip);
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

void App::set_encodable_formats(std::set<std::string> formats) {
    save_->set_encodable_formats(std::move(formats));
}

void App::set_image_reader(WindowJobs::ImageReader reader) {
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
    // Save gets the pictures on screen and not img, so what it writes does not depend on slider
    // positions whose restoration is still to come.
    save_->save(*canvas, results_->shown(), file_path);
}

void App::show_about() {
    open_about_window(this);
}

void App::connect_jobs() {
    connect(jobs_, &WindowJobs::busy_changed, busy_look_, &BusyLook::show);
    connect(jobs_, &WindowJobs::refused, this, &App::show_refusal);
    connect(jobs_, &WindowJobs::opened, this, &App::_on_opened);
    connect(jobs_, &WindowJobs::restored, this, &App::_on_restored);
    connect(jobs_, &WindowJobs::clahe_done, this, &App::_on_clahe);
    connect(jobs_, &WindowJobs::restoration_settled, this, &App::_on_settled);
    connect(jobs_, &WindowJobs::saved, save_, &SaveCommand::finished);
    connect(jobs_, &WindowJobs::photo_found, stepper_, &FolderStepper::arrived);
}

}  // namespace nivelux
