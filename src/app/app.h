#pragma once

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <opencv2/core.hpp>

#include "app/status_text.h"
#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "jobs/deferred_release.h"
#include "jobs/job_turns.h"
#include "jobs/pending_writes.h"
#include "pipeline/image_operations.h"
#include "pipeline/memory_budget.h"

class QLabel;
class QPushButton;

namespace nivelux {

class Dialogs;
class ImageCanvas;
class SteppedSlider;
class Spinner;

// The main window and its controller: a toolbar, the image view and the p, q, K sliders.
// Opening an image or operating a slider restores the image on a worker thread while the
// spinner turns; a CLAHE button enhances the restored picture the same way. Every widget and
// field belongs to the user-interface thread; jobs get their inputs by value.
//
// Jobs overlap freely: each starts on its own worker thread at once, and the controls stay live.
// They compute in turn, in the order they were started, and each reserves its peak memory from
// one budget before it computes, waiting on its worker thread while earlier jobs hold the
// memory; a job that could not fit even alone is refused before it starts.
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
    // What Upload does once it has a path, also used for a file dropped onto the window: reset
    // the sliders and the CLAHE selection, read the file and restore it, fitted to the view.
    void open_image(const std::filesystem::path& path);
    void save_image();
    void show_about();
    // Opens the image file `steps` places after the photo last opened (before it for a negative
    // count) in its folder, in the open dialog's order, exactly as Upload would open it. Nothing
    // while busy, before a first photo or past either end. A file there that is no image gets
    // Upload's error and still counts as opened, so the next step goes past it.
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
    bool has_jobs_running() const { return jobs_in_flight_ > 0; }
    // Whether a file being opened is still being decoded.
    bool is_opening() const { return opens_in_flight_ > 0; }

    // How opened files are decoded, on a job's worker thread: read_image, unless a test puts in
    // its own to decide when a decode ends.
    using ImageReader = std::function<cv::Mat(const std::filesystem::path&)>;
    void set_image_reader(ImageReader reader) { read_ = std::move(reader); }

    // The extensions Save can encode (probe_encodable_formats); a name with another one is
    // refused before any work. Until set, every format OpenCV lists a writer for is tried.
    void set_encodable_formats(std::set<std::string> formats) {
        encodable_formats_ = std::move(formats);
    }
    // The saves under way, which the program lets finish before it exits.
    std::shared_ptr<PendingWrites> pending_writes() const { return pending_writes_; }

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
    // The status bar's parts: the file, the version on screen, the zoom and the pixel under the
    // pointer. Messages (a save, a refusal) show over the first two for a while.
    QLabel* status_file = nullptr;
    QLabel* status_version = nullptr;
    QLabel* status_zoom = nullptr;
    QLabel* status_pixel = nullptr;
    // What the empty view says to do first, until a picture arrives.
    QLabel* hint = nullptr;
    // How long a message stays in the status bar.
    static constexpr int kMessageMs = 5000;

private:
    struct Restored {
        cv::Mat orig_rgb;
        cv::Mat proc_rgb;
    };

    // Job bodies: they run on a worker thread and see nothing of the window.
    static Restored _process(const ImageOperations& operations, const cv::Mat& image, double p,
                             double q, double K);
    static cv::Mat _process_clahe(const ImageOperations& operations, const cv::Mat& bgr_image,
                                  double clip);

    // Job completions, on the user-interface thread.
    void _on_done(const cv::Mat& orig_rgb, const cv::Mat& proc_rgb, const cv::Mat& clahe_rgb,
                  bool first);
    void _on_done_show_clahe(const cv::Mat& clahe_rgb);
    void _on_failed();
    void _on_saved(const std::filesystem::path& path, WriteResult result);
    // Bookkeeping of a restoration's end, once its completion or failure has run.
    void restoration_settled(std::uint64_t serial, bool restored);
    bool restoration_pending() const { return awaited_restoration_.has_value(); }
    bool refuse_if_too_large(std::size_t peak_bytes);
    void job_ended();

    QWidget* build_toolbar();
    QWidget* build_slider_row();
    void build_status_bar();
    void build_hint();
    // Rewrites the status bar's parts from what the view shows now.
    void refresh_status();
    // Upload's error box for `reason`, also left in the status bar.
    void show_refusal(const QString& reason);
    void _on_opened(const std::filesystem::path& path, const cv::Mat& image, std::uint64_t serial);
    // Restores the loaded image, keeping the CLAHE selection: update_image without its first step.
    void start_restoration(bool first);
    // Marks a restoration as asked for, before it starts, so that a CLAHE pressed meanwhile
    // waits for its result.
    std::uint64_t await_restoration();
    void enter_busy();
    void leave_busy();
    void clear_clahe_selection();
    void reset_sliders();

    Dialogs& dialogs_;
    ImageOperations operations_;
    std::shared_ptr<MemoryBudget> budget_;
    std::shared_ptr<JobTurns> turns_;
    // Jobs started whose completion has not run yet.
    int jobs_in_flight_ = 0;
    int opens_in_flight_ = 0;
    ImageReader read_ = read_image;
    // The last restoration asked for, from the open that leads to it or its start until it
    // ends. A CLAHE selected meanwhile waits for its result: the restored picture on screen at
    // the press is about to be replaced.
    std::uint64_t restorations_started_ = 0;
    std::optional<std::uint64_t> awaited_restoration_;
    // The photo whose pictures the view holds. It differs from file_path while a newly opened
    // photo is still restoring, or after its restoration failed: saving names what is shown.
    std::optional<std::filesystem::path> shown_path_;
    // What made the pictures the view holds: the restored one's slider values and, once a CLAHE
    // version is there, its clip limit.
    EnhanceSettings shown_settings_;
    // The file the last open tried, image or not: where the next and previous files count from.
    std::optional<std::filesystem::path> browsed_path_;
    // Frees the pictures a result replaces, away from the user-interface thread.
    DeferredRelease replaced_images_;
    std::optional<std::set<std::string>> encodable_formats_;
    std::shared_ptr<PendingWrites> pending_writes_ = std::make_shared<PendingWrites>();
};

}  // namespace nivelux
