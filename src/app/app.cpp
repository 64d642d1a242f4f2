#include "app/app.h"

#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "app/dialogs.h"
#include "app/folder_neighbours.h"
#include "app/image_drop.h"
#include "app/shortcuts.h"
#include "app/widgets/about_window.h"
#include "app/widgets/slider_with_side_arrows.h"
#include "app/widgets/spinner.h"
#include "app/widgets/stepped_slider.h"
#include "enhance/huge_pages.h"
#include "io/declared_size.h"
#include "io/encodable_formats.h"
#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "io/save_name.h"
#include "jobs/heap_return.h"
#include "jobs/run_job.h"
#include "pipeline/enhancement.h"
#include "view/image_canvas.h"

namespace nivelux {

namespace {

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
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

std::filesystem::path to_path(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

// The files Upload offers first; the next and previous files are taken among the same.
const QString kImageFilters = QStringLiteral("*.jpg *.png *.bmp *.tif");

// A button as wide as `chars` digits of its font plus the style's margins, instead of the
// style's minimum width for text buttons.
void set_width_in_chars(QPushButton* button, int chars) {
    const int text_width = chars * button->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    button->setFixedWidth(text_width + 12);
}

// The first three channels in reverse order, dropping any alpha: BGR(A) to RGB and back.
// cvtColor is several times faster but rejects double samples, which mixChannels takes.
cv::Mat reverse_colours(const cv::Mat& image, cv::Mat result = {}) {
    result.create(image.size(), CV_MAKETYPE(image.depth(), 3));
    if (image.depth() != CV_64F) {
        cv::cvtColor(image, result, image.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
        return result;
    }
    const int from_to[] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(&image, 1, &result, 1, from_to, 3);
    return result;
}

// The view's version of a job's image. A photo's worth of fresh memory costs more to fault in
// page by page than the conversion itself, so the result asks for huge pages first.
cv::Mat bgr_to_rgb(const cv::Mat& image) {
    cv::Mat rgb(image.size(), CV_MAKETYPE(image.depth(), 3));
    advise_huge_pages(rgb.data, rgb.total() * rgb.elemSize());
    return reverse_colours(image, rgb);
}

std::size_t restoration_peak(const cv::Mat& image) {
    return restoration_job_peak_bytes(image.rows, image.cols, image.channels(),
                                      static_cast<int>(image.elemSize1()));
}

// A job's share of the budget, taken on its worker thread once its turn has come (waiting there
// while earlier jobs hold the memory) and returned when the job's body ends.
class JobMemory {
public:
    JobMemory(std::shared_ptr<MemoryBudget> budget, std::size_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {
        // Only a cancelled budget refuses, and the window never cancels its budget.
        budget_->acquire(bytes_);
    }
    ~JobMemory() { budget_->release(bytes_); }
    JobMemory(const JobMemory&) = delete;
    JobMemory& operator=(const JobMemory&) = delete;

private:
    std::shared_ptr<MemoryBudget> budget_;
    std::size_t bytes_;
};

}  // namespace

App::App(Dialogs& dialogs, ImageOperations operations, QWidget* parent)
    : App(dialogs, std::move(operations),
          std::make_shared<MemoryBudget>(default_memory_budget_bytes), kJobsComputingAtOnce,
          parent) {}

App::App(Dialogs& dialogs, ImageOperations operations, std::shared_ptr<MemoryBudget> budget,
         int jobs_computing_at_once, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs),
      operations_(std::move(operations)),
      budget_(std::move(budget)),
      turns_(std::make_shared<JobTurns>(jobs_computing_at_once)) {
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

    install_shortcuts(*this);
    // Drops are refused while Upload is disabled, as Upload itself is.
    new ImageDrop(
        this, [this] { return btn_upload->isEnabled(); },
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
    status_file = new QLabel(this);
    status_version = new QLabel(this);
    status_zoom = new QLabel(this);
    status_pixel = new QLabel(this);
    // Wide enough for 16-bit samples, so that the zoom beside it stays put as the pointer moves.
    const QFontMetrics metrics = status_pixel->fontMetrics();
    status_pixel->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("x=00000 y=00000  ")) +
                                  metrics.horizontalAdvance(QStringLiteral("R=65535 ")) * 3);
    statusBar()->addWidget(status_file);
    statusBar()->addWidget(status_version, 1);
    statusBar()->addPermanentWidget(status_pixel);
    statusBar()->addPermanentWidget(status_zoom);
    connect(canvas, &ImageCanvas::view_changed, this, &App::refresh_status);
}

// A label over the view rather than drawing in it, so that the view draws only pictures.
void App::build_hint() {
    hint =
        new QLabel(QStringLiteral("Open a fundus photo with Upload, %1 or by dropping it here")
                       .arg(QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText)),
                   canvas);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* centre = new QVBoxLayout(canvas);
    centre->addWidget(hint);
}

void App::refresh_status() {
    const cv::Mat shown = canvas->_get_current_image();
    if (shown.empty() || !shown_path_) {
        return;
    }
    status_file->setText(
        picture_text(QString::fromStdString(shown_path_->filename().string()), shown));
    status_version->setText(version_text(canvas->view_mode, shown_settings_));
    status_zoom->setText(zoom_text(canvas->zoom, canvas->devicePixelRatioF()));
    const std::optional<QPoint> pixel = canvas->pixel_under_pointer();
    status_pixel->setText(pixel ? sample_text(*pixel, shown) : QString());
}

void App::show_refusal(const QString& reason) {
    statusBar()->showMessage(reason, kMessageMs);
    dialogs_.show_error(this, QStringLiteral("Error"), reason);
}

void App::open_neighbour(int steps) {
    if (is_busy() || !browsed_path_) {
        return;
    }
    const std::optional<std::filesystem::path> next =
        neighbour_file(*browsed_path_, steps, kImageFilters.split(QLatin1Char(' ')));
    if (next) {
        open_image(*next);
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
    upload_dir = path.parent_path();
    browsed_path_ = path;
    reset_sliders();
    clear_clahe_selection();

    // A picture too large to restore is refused from its header, before a decode that would
    // hold the window for seconds and take gigabytes of its own. Three 8-bit channels are the
    // least the window restores, and the decoder may turn the picture a quarter turn, so nothing
    // that would fit is refused here.
    if (const std::optional<cv::Size> declared = declared_image_size(path)) {
        const int rows = declared->height;
        const int cols = declared->width;
        if (refuse_if_too_large(std::min(restoration_job_peak_bytes(rows, cols, 3, 1),
                                         restoration_job_peak_bytes(cols, rows, 3, 1)))) {
            return;
        }
    }
    // The photo's first restoration counts as asked for from now on: a CLAHE pressed while the
    // file is read is applied to it, rather than to the picture still on screen.
    const std::uint64_t serial = await_restoration();
    // Decoded on a worker in the jobs' line, as a restoration is computed: a large file takes
    // seconds to decode, and the window answers meanwhile with the spinner turning.
    enter_busy();
    ++jobs_in_flight_;
    ++opens_in_flight_;
    run_job(
        this, turns_->join(),
        [read = read_, path, serial, this]() -> Completion {
            cv::Mat image = read(path);
            return [this, path, image, serial] { _on_opened(path, image, serial); };
        },
        [this, path, serial] { _on_opened(path, cv::Mat(), serial); });
}

// The rest of the open, as it was before the decode moved off this thread: the same error, the
// same refusal, the same first restoration.
void App::_on_opened(const std::filesystem::path& path, const cv::Mat& image,
                     std::uint64_t serial) {
    --opens_in_flight_;
    leave_busy();
    job_ended();
    if (image.empty()) {
        show_refusal(QStringLiteral("No es imagen válida"));
        restoration_settled(serial, false);
        return;
    }
    if (refuse_if_too_large(restoration_peak(image))) {
        restoration_settled(serial, false);
        return;
    }
    img = image;
    file_path = path;
    // The open cleared the selection when it was asked for; one made since stands.
    start_restoration(true);
}

void App::reset_sliders() {
    p_slider->set(P_RANGE.initial);
    q_slider->set(Q_RANGE.initial);
    K_slider->set(K_RANGE.initial);
    p_slider->var->setText(slider_text(QStringLiteral("p"), p_slider->get()));
    q_slider->var->setText(slider_text(QStringLiteral("q"), q_slider->get()));
    // Three decimals here only; the arrows and the release write two.
    K_slider->var->setText(slider_text(QStringLiteral("K"), K_slider->get(), 3));
}

void App::update_image(bool first) {
    if (clahe_clip) {
        clear_clahe_selection();
    }
    start_restoration(first);
}

std::uint64_t App::await_restoration() {
    const std::uint64_t serial = ++restorations_started_;
    awaited_restoration_ = serial;
    return serial;
}

void App::start_restoration(bool first) {
    if (img.empty() || refuse_if_too_large(restoration_peak(img))) {
        return;
    }
    enter_busy();
    const double p = p_slider->get();
    const double q = q_slider->get();
    const double K = K_slider->get();
    const std::uint64_t serial = await_restoration();
    // The job holds its own reference to the image; `this` only rides along to the completion,
    // which runs only while the window exists.
    ++jobs_in_flight_;
    run_job(
        this, turns_->join(),
        [operations = operations_, budget = budget_, bytes = restoration_peak(img), image = img,
         path = file_path, serial, p, q, K, first, tiles = canvas->tiles_ahead(),
         this]() -> Completion {
            const JobMemory memory(budget, bytes);
            const Restored restored = _process(operations, image, p, q, K);
            // Scaling a photo down to the view reads all of it, a redraw's worth of work per
            // finished job that the user-interface thread no longer does.
            tiles->prepare(restored.proc_rgb, first);
            return [this, restored, path, serial, first, p, q, K] {
                shown_settings_ = {p, q, K, std::nullopt};
                _on_done(restored.orig_rgb, restored.proc_rgb, cv::Mat(), first);
                shown_path_ = path;
                refresh_status();
                restoration_settled(serial, true);
            };
        },
        [this, serial] {
            _on_failed();
            restoration_settled(serial, false);
        });
}

// Once the last restoration asked for is in, a CLAHE selected while it ran is applied to its
// result. Should it have failed, the picture on screen may even be another photo's: the
// selection is dropped instead.
void App::restoration_settled(std::uint64_t serial, bool restored) {
    if (awaited_restoration_ != serial) {
        return;
    }
    awaited_restoration_.reset();
    if (!clahe_clip) {
        return;
    }
    if (restored) {
        apply_clahe();
    } else {
        clear_clahe_selection();
    }
}

App::Restored App::_process(const ImageOperations& operations, const cv::Mat& image, double p,
                            double q, double K) {
    const cv::Mat proc = restore_photo(image, {p, q, K, std::nullopt}, operations);
    return {bgr_to_rgb(image), bgr_to_rgb(proc)};
}

void App::_on_done(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb, const cv::Mat& clahe_rgb,
                   bool first) {
    std::vector<cv::Mat> replaced = {canvas->orig_image, canvas->proc_image, canvas->clahe_image};
    canvas->show_images(orig_rgb, proc_rgb, clahe_rgb, first);
    hint->hide();
    replaced_images_.release(std::move(replaced));
    leave_busy();
    job_ended();
}

void App::_on_failed() {
    leave_busy();
    job_ended();
    show_refusal(QStringLiteral("No se pudo procesar la imagen"));
}

// Each job's arena keeps the free space below anything still in use there. Once the last job
// is in, that space is handed back here, at the user-interface thread's priority and with no job
// left to contend for the arenas' locks. The last worker is still winding down when its
// completion runs, so the window waits a moment; a new job started meanwhile puts it off again.
void App::job_ended() {
    if (--jobs_in_flight_ > 0) {
        return;
    }
    constexpr int kSettleMs = 250;
    QTimer::singleShot(kSettleMs, this, [this] {
        if (jobs_in_flight_ == 0) {
            return_free_heap_memory();
        }
    });
}

// Checked before a job starts, so a refused job leaves the window as it was.
bool App::refuse_if_too_large(std::size_t peak_bytes) {
    if (budget_->fits_alone(peak_bytes)) {
        return false;
    }
    show_refusal(QStringLiteral("Imagen demasiado grande para la memoria disponible"));
    return true;
}

void App::_select_clahe(double value) {
    clahe_clip = value;
    for (auto& [clip, button] : clahe_buttons) {
        button->setChecked(clip == value);
    }
    apply_clahe();
}

void App::apply_clahe() {
    if (restoration_pending()) {
        // The restored picture on screen is about to be replaced; the CLAHE waits for the new
        // one (see restoration_settled), so it can never land beside a picture it was not
        // computed from.
        enter_busy();
        return;
    }
    if (canvas->proc_image.empty()) {
        return;
    }
    const cv::Mat& shown = canvas->proc_image;
    const std::size_t bytes =
        clahe_job_peak_bytes(shown.rows, shown.cols, static_cast<int>(shown.elemSize1()));
    if (refuse_if_too_large(bytes)) {
        return;
    }
    enter_busy();
    const double clip = *clahe_clip;
    ++jobs_in_flight_;
    run_job(
        this, turns_->join(),
        [operations = operations_, budget = budget_, bytes, rgb_image = canvas->proc_image, clip,
         tiles = canvas->tiles_ahead(), this]() -> Completion {
            const JobMemory memory(budget, bytes);
            // Converted here: a photo's worth of conversion on the user-interface thread would
            // stall the window once per press.
            cv::Mat clahe_rgb = _process_clahe(operations, reverse_colours(rgb_image), clip);
            tiles->prepare(clahe_rgb, false);
            return [this, clahe_rgb, rgb_image, clip]() mutable {
                // Held until here, the source's pixels can't have been reused by another
                // picture, so the same address means the same restored picture.
                if (canvas->proc_image.data == rgb_image.data) {
                    shown_settings_.clahe_clip = clip;
                    _on_done_show_clahe(clahe_rgb);
                } else {
                    // A restoration that started later ended first (jobs may compute side by
                    // side); this enhancement belongs to a picture no longer shown. Both are
                    // handed over, this completion's own references included, so neither is
                    // freed here.
                    std::vector<cv::Mat> dropped;
                    dropped.push_back(std::move(clahe_rgb));
                    dropped.push_back(std::move(rgb_image));
                    replaced_images_.release(std::move(dropped));
                    leave_busy();
                    job_ended();
                }
            };
        },
        [this] { _on_failed(); });
}

cv::Mat App::_process_clahe(const ImageOperations& operations, const cv::Mat& bgr_image,
                            double clip) {
    const cv::Mat result = clahe_of_restored(bgr_image, clip, operations);
    return bgr_to_rgb(result);
}

void App::_on_done_show_clahe(const cv::Mat& clahe_rgb) {
    std::vector<cv::Mat> replaced = {canvas->clahe_image};
    canvas->clahe_image = clahe_rgb;
    canvas->view_mode = ViewMode::clahe;
    canvas->_update_canvas();
    replaced_images_.release(std::move(replaced));
    leave_busy();
    job_ended();
}

void App::clear_clahe_selection() {
    clahe_clip.reset();
    for (auto& [clip, button] : clahe_buttons) {
        button->setChecked(false);
    }
}

void App::enter_busy() {
    btn_upload->setEnabled(false);
    btn_save->setEnabled(false);
    for (SteppedSlider* slider : {p_slider, q_slider, K_slider}) {
        slider->set_active(false);
    }
    start_spinner();
}

void App::leave_busy() {
    stop_spinner();
    btn_upload->setEnabled(true);
    btn_save->setEnabled(true);
    for (SteppedSlider* slider : {p_slider, q_slider, K_slider}) {
        slider->set_active(true);
    }
}

bool App::is_busy() const {
    return !btn_upload->isEnabled();
}

void App::start_spinner() {
    spinner->start_spinner();
}

void App::stop_spinner() {
    spinner->stop_spinner();
}

void App::save_image() {
    if (canvas->proc_image.empty()) {
        dialogs_.show_error(this, QStringLiteral("Error"),
                            QStringLiteral("No hay imagen procesada"));
        return;
    }
    const std::filesystem::path& source = shown_path_.value_or(*file_path);
    const std::string source_name = source.filename().string();
    const std::string extension = split_file_name(source_name).extension;
    const std::filesystem::path folder = save_dir.value_or(source.parent_path());
    const std::string suffix = save_suffix(canvas->view_mode == ViewMode::clahe);
    const std::string proposal = propose_save_name(folder, source_name, suffix);

    const QString qt_extension = QString::fromStdString(extension);
    const QString chosen =
        dialogs_.save_file(this, QStringLiteral("Guardar como..."), to_qstring(folder),
                           QString::fromStdString(proposal), qt_extension.mid(1),
                           {{QStringLiteral("Imágenes"), QStringLiteral("*") + qt_extension},
                            {QStringLiteral("Todos"), QStringLiteral("*.*")}});
    if (chosen.isEmpty()) {
        return;
    }
    const std::filesystem::path path = to_path(chosen);
    // A name whose format this build can't encode is refused before any work, as a failed
    // write would be, and leaves the folder unremembered as an unknown extension does.
    if (encodable_formats_ &&
        !has_encodable_extension(path.filename().string(), *encodable_formats_)) {
        _on_saved(path, WriteResult::unknown_format);
        return;
    }

    // Encoding a photo takes seconds: it runs as a job, on the picture on screen now, which
    // nothing modifies once shown, whatever the user does meanwhile.
    enter_busy();
    ++jobs_in_flight_;
    run_job(
        this, turns_->join(),
        [shown = canvas->_get_current_image(), path,
         metadata =
             SavedMetadata{source, saved_record(canvas->view_mode, shown_settings_)},
         token = pending_writes_->hold(), this]() -> Completion {
            const WriteResult result =
                write_image_file(path, reverse_colours(shown), Overwrite::replace, metadata);
            return [this, path, result] {
                leave_busy();
                job_ended();
                _on_saved(path, result);
            };
        },
        [this, path] {
            leave_busy();
            job_ended();
            _on_saved(path, WriteResult::failed);
        });
}

void App::_on_saved(const std::filesystem::path& path, WriteResult result) {
    // A name whose extension selects no format leaves the folder unremembered; a folder that
    // could not be written to is still remembered, as after a successful save.
    if (result != WriteResult::unknown_format) {
        save_dir = path.parent_path();
    }
    if (result != WriteResult::written) {
        dialogs_.show_error(this, QStringLiteral("Error"),
                            QStringLiteral("No se pudo guardar la imagen"));
    } else {
        statusBar()->showMessage(
            QStringLiteral("Saved as %1").arg(QString::fromStdString(path.filename().string())),
            kMessageMs);
    }
}

void App::show_about() {
    open_about_window(this);
}

}  // namespace nivelux
