#pragma once

#include <QMainWindow>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <opencv2/core.hpp>

#include "app/status_readout.h"
#include "app/window_jobs.h"
#include "jobs/pending_writes.h"
#include "pipeline/enhancement_settings.h"
#include "pipeline/image_operations.h"
#include "pipeline/memory_budget.h"

class QLabel;
class QPushButton;

namespace nivelux {

class BusyLook;
class Dialogs;
class FolderStepper;
class ImageCanvas;
class PhotoOpening;
class ResultsOnScreen;
class SaveCommand;
class SteppedSlider;
class Spinner;

// The main window and its controller: a toolbar, the image view and the p, q, K sliders.
// Opening an image or operating a slider restores the image on a worker thread while the
// spinner turns; a CLAHE button enhances the restored picture the same way; Save writes the
// version on screen. The jobs themselves, their order and their memory are WindowJobs'; the
// toolbar and the slider row are laid out by build_toolbar and build_slider_row, Save's steps
// are SaveCommand's, Page Down and Page Up FolderStepper's and the status bar's parts
// StatusReadout's; the busy state's look is BusyLook's, the open of a file up to its photo
// loaded PhotoOpening's and the results put on screen ResultsOnScreen's. The window puts them
// together, turns commands into jobs and hands on what they hand back. Every widget and field
// belongs to the user-interface thread.
class App : public QMainWindow {
    Q_OBJECT

public:
    // One job computes at a time. Each already keeps every core busy, so running several at
    // once finishes none sooner; it only multiplies the memory swept through at the same time,
    // and on a loaded machine that kept every thread of the program, the window's included,
    // waiting tens of milliseconds for a core.
    static constexpr int kJobsComputingAtOnce = 1;

    // With a budget of three quarters of the memory the machine has available when a job asks.
    explicit App(Dialogs& dialogs, ImageOperations operations = {}, QWidget* parent = nullptr);
    // Jobs share `budget` with each other and keep it alive past the window; up to
    // `jobs_computing_at_once` of them compute side by side.
    App(Dialogs& dialogs, ImageOperations operations, std::shared_ptr<MemoryBudget> budget,
        int jobs_computing_at_once = kJobsComputingAtOnce, QWidget* parent = nullptr);

    // The toolbar's commands.
    void upload();
    // What Upload does once it has a path, also used for a file dropped onto the window: read
    // the file and, once it is a photo, reset the sliders and the CLAHE selection and restore it,
    // fitted to the view. A file refused leaves every control as it was.
    void open_image(const std::filesystem::path& path);
    void save_image();
    void show_about();
    // Opens the image file `steps` places after the photo last opened (before it for a negative
    // count) in its folder, in the open dialog's order, with the sliders and the CLAHE selection
    // as they are: a grader's settings hold for a whole folder. Every extension the program
    // reads is visited; the program's own outputs are passed over, and the status bar counts
    // them. Nothing while busy or before a first photo; past either end the status bar says so.
    // A file there that is no image gets Upload's error and still counts as opened, so the next
    // step goes past it.
    void open_neighbour(int steps);

    // The sliders' command; `first` fits the result to the view (a newly opened image).
    void update_image(bool first = false);

    void _select_clahe(double value);
    void apply_clahe();

    void start_spinner();
    void stop_spinner();

    // Whether Upload, Save and the sliders are disabled because a job is running.
    bool is_busy() const;
    // Whether a job started has yet to hand its result back. Unlike is_busy(), this holds until
    // the last one is in: every completion leaves the busy state.
    bool has_jobs_running() const;
    // Whether a file being opened is still being decoded.
    bool is_opening() const;

    // How opened files are decoded, on a job's worker thread: read_image, unless a test puts in
    // its own to decide when a decode ends.
    void set_image_reader(WindowJobs::ImageReader reader);

    // The extensions Save can encode (probe_encodable_formats); a name with another one is
    // refused before any work. Until set, every format OpenCV lists a writer for is tried.
    void set_encodable_formats(std::set<std::string> formats);
    // The saves under way, which the program lets finish before it exits.
    std::shared_ptr<PendingWrites> pending_writes() const;

    // The status bar's parts: the file, the version on screen, the zoom and the pixel under the
    // pointer. Messages (a save, a refusal) show over the first two for a while.
    // The file's name is cut in the middle to leave its size and depth in view; its tooltip
    // holds the whole path.
    const QLabel* status_file() const { return status_->file(); }
    const QLabel* status_version() const { return status_->version(); }
    const QLabel* status_zoom() const { return status_->zoom(); }
    const QLabel* status_pixel() const { return status_->pixel(); }
    // What the empty view says to do first, until a picture arrives.
    const QLabel* hint() const { return hint_; }

    std::optional<std::filesystem::path> upload_dir;
    std::optional<std::filesystem::path> save_dir;
    std::optional<double> clahe_clip;
    cv::Mat img;  // BGR or BGRA, empty until an image was opened
    std::optional<std::filesystem::path> file_path;

    QPushButton* btn_upload = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_about = nullptr;
    std::map<double, QPushButton*> clahe_buttons;
    Spinner* spinner = nullptr;
    ImageCanvas* canvas = nullptr;
    SteppedSlider* p_slider = nullptr;
    SteppedSlider* q_slider = nullptr;
    SteppedSlider* K_slider = nullptr;

private:
    // Job completions, on the user-interface thread.
    void _on_done(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb, const cv::Mat& clahe_rgb,
                  bool first);
    void _on_done_show_clahe(const cv::Mat& clahe_rgb);
    void _on_opened(const std::filesystem::path& path, std::shared_ptr<const OpenedPhoto> photo);
    void _on_restored(const Restoration& result);
    void _on_clahe(const ClaheResult& result);
    void _on_settled(bool restored);

    // The toolbar and the slider row inside `parent`, with their commands; each returns its frame.
    QWidget* build_toolbar(QWidget* parent);
    QWidget* build_slider_row(QWidget* parent);
    void connect_jobs();
    // Rewrites the status bar's parts from what the view shows now.
    void refresh_status();
    // Upload's error box for `reason`, also left in the status bar with `detail` after it until
    // the next command.
    void show_refusal(const QString& reason, const QString& detail);
    // Sliders, labels and CLAHE selection as the pictures on screen were made; nothing changes
    // before a first picture.
    void align_controls_with_shown();
    void begin_command();
    // Reads the file and restores it, with the sliders and the CLAHE selection as they are, or
    // reset to start anew (`reset_controls`) once the file turns out to be a photo.
    void open_file(const std::filesystem::path& path, bool reset_controls);
    // Restores the loaded image, keeping the CLAHE selection: update_image without its first step.
    void start_restoration(bool first);
    void clear_clahe_selection();

    Dialogs& dialogs_;
    WindowJobs* jobs_ = nullptr;
    SaveCommand* save_ = nullptr;
    FolderStepper* stepper_ = nullptr;
    StatusReadout* status_ = nullptr;
    // The busy state's look, the open of a file up to its photo loaded, and the results on
    // screen with the pictures they were made from.
    BusyLook* busy_look_ = nullptr;
    PhotoOpening* opening_ = nullptr;
    ResultsOnScreen* results_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace nivelux
