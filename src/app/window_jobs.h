#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "app/next_photo.h"
#include "io/image_file_writer.h"
#include "io/photo.h"
#include "io/photo_files.h"
#include "io/read_image.h"
#include "jobs/deferred_release.h"
#include "jobs/job_turns.h"
#include "jobs/pending_writes.h"
#include "pipeline/enhancement_settings.h"
#include "pipeline/image_operations.h"
#include "pipeline/memory_budget.h"

namespace nivelux {

class TilePreparer;

// What a restoration job hands back: the photo and its restored version in BGR (or BGRA), as
// the program keeps them, and their RGB versions for the view.
struct Restoration {
    std::optional<std::filesystem::path> path;  // the photo's file, when it came from one
    EnhanceSettings settings;                   // p, q and K; no clip
    cv::Mat source;
    cv::Mat restored;
    cv::Mat orig_rgb;
    cv::Mat proc_rgb;
    bool first = false;
    // The photo restored, as it was opened: whether its file was grey, cut short or DICOM, and
    // a multi-frame photo's frames after the first (only the first is restored for the view, the
    // others when a save writes them all).
    std::shared_ptr<const OpenedPhoto> photo;
};

// A multi-frame photo's frames after the first, for a save to enhance as the picture it writes
// was: restored with `settings`, and equalised at its clip when it has one.
struct FurtherFrames {
    std::vector<cv::Mat> sources;
    EnhanceSettings settings;
};

// What a CLAHE job hands back: the restored picture it enhanced, the result in BGR and its RGB
// version for the view.
struct ClaheResult {
    cv::Mat restored;
    cv::Mat clahe;
    cv::Mat clahe_rgb;
    double clip = 0;
};

// The window's background work: decoding a photo being opened, restoring it, its lightness
// CLAHE, looking through a folder for the next photo and saving a picture. It launches the jobs,
// keeps their order and the memory they may take, and tells the window through its signals; it
// touches no widget.
//
// Jobs overlap freely: each starts on its own worker thread at once. They compute in turn, in
// the order they were started, and each reserves its peak memory from one budget before it
// computes, waiting on its worker thread while earlier jobs hold the memory; a job that could
// not fit even alone is refused before it starts.
//
// The busy state follows the jobs as the window shows it: every start enters it and every
// completion leaves it, even while another job still runs.
class WindowJobs : public QObject {
    Q_OBJECT

public:
    // How opened files are decoded, on a job's worker thread, once their header is read.
    using ImageReader = std::function<DecodedImage(const Photo&)>;

    // Up to `jobs_computing_at_once` jobs compute side by side; `tiles` renders, on a job's
    // thread, what the view will show of a result.
    WindowJobs(ImageOperations operations, std::shared_ptr<MemoryBudget> budget,
               int jobs_computing_at_once, std::shared_ptr<TilePreparer> tiles,
               QObject* parent = nullptr);

    // Reads `path` on a worker, nothing of it on this thread: its kind and header (a DICOM
    // instance's in a child process when GDCM has to tell), then its pixels. A file whose header
    // already makes it too large is refused before its decode. From now on the photo's first
    // restoration counts as asked for (see restoration_pending): opened() asks for it.
    void open(const std::filesystem::path& path);
    // Restores `photo`'s picture with the settings' p, q and K; `first` fits the result to the
    // view. The photo rides along to the result, its further frames unrestored.
    void restore(const std::optional<std::filesystem::path>& path,
                 std::shared_ptr<const OpenedPhoto> photo, const EnhanceSettings& settings,
                 bool first);
    // The same for pictures that came from no open.
    void restore(const std::optional<std::filesystem::path>& path, const DecodedImage& pictures,
                 const EnhanceSettings& settings, bool first);
    // Enhances `restored` (BGR or BGRA) at `clip`. While a restoration is pending it only
    // enters the busy state: the picture is about to be replaced, and restoration_settled()
    // tells when to ask again.
    void clahe(const cv::Mat& restored, double clip);
    // Looks for the photo `steps` places from `current` in its folder (before it for a negative
    // count) among the files matching `name_filters`, passing over the program's own outputs,
    // which carry its record: telling them reads each one's metadata, done on a worker.
    void find_photo(const std::filesystem::path& current, int steps, QStringList name_filters);
    // Writes `picture` to `path`; the program waits for the write before it exits. The
    // `further` frames are enhanced first, on the worker, into the picture's further frames; a
    // save whose frames could not fit in memory even alone is refused before it starts.
    // `source` is the photo's file as its open read it, when it came from one.
    void save(SavedPicture picture, const std::filesystem::path& path, FurtherFrames further = {},
              std::shared_ptr<const Photo> source = {});

    bool is_busy() const { return busy_; }
    // Whether a job started has yet to hand its result back.
    bool has_jobs_running() const { return jobs_in_flight_ > 0; }
    bool is_opening() const { return opens_in_flight_ > 0; }
    // Whether the last restoration asked for (by an open or a restore) has yet to end.
    bool restoration_pending() const { return awaited_restoration_.has_value(); }

    void set_image_reader(ImageReader reader) { read_ = std::move(reader); }
    std::shared_ptr<PendingWrites> pending_writes() const { return pending_writes_; }

    // Frees pictures away from the user-interface thread.
    void release(std::vector<cv::Mat> pictures) { replaced_.release(std::move(pictures)); }

    // Job bodies: they run on a worker thread and see nothing of the window.
    static Restoration _process(const ImageOperations& operations, const cv::Mat& image,
                                const EnhanceSettings& settings);
    static ClaheResult _process_clahe(const ImageOperations& operations, const cv::Mat& restored,
                                      double clip);
    static std::vector<cv::Mat> _enhance_frames(const ImageOperations& operations,
                                                const FurtherFrames& further);

signals:
    void busy_changed(bool busy);
    // A job refused, or an open or job that failed, in the words the window shows; `detail`
    // names the file and what was wrong with it, when an open failed.
    void refused(const QString& reason, const QString& detail = QString());
    // A photo decoded and accepted; its restoration is still to be asked for.
    void opened(const std::filesystem::path& path, std::shared_ptr<const OpenedPhoto> photo);
    void restored(const Restoration& result);
    void clahe_done(const ClaheResult& result);
    // The last restoration asked for has ended, with its result shown or not.
    void restoration_settled(bool restored);
    // Where find_photo's step ended, `steps` as asked.
    void photo_found(int steps, const PhotoStep& step);
    // A save's end, with what was to be recorded of the picture (the file it came from first).
    void saved(const std::filesystem::path& path, const WriteReport& report,
               const SavedMetadata& made);

private:
    bool refuse_if_too_large(std::size_t peak_bytes);
    std::uint64_t await_restoration();
    void settle(std::uint64_t serial, bool restored);
    void job_started();
    void job_ended();
    void set_busy(bool busy);
    void refused_from_header(std::uint64_t serial);
    void opened_file(const std::filesystem::path& path, std::shared_ptr<const OpenedPhoto> photo,
                     const std::string& failure, std::uint64_t serial);

    ImageOperations operations_;
    std::shared_ptr<MemoryBudget> budget_;
    std::shared_ptr<JobTurns> turns_;
    std::shared_ptr<TilePreparer> tiles_;
    ImageReader read_;
    bool busy_ = false;
    // Jobs started whose completion has not run yet.
    int jobs_in_flight_ = 0;
    int opens_in_flight_ = 0;
    // The last restoration asked for, from the open that leads to it or its start until it
    // ends. A CLAHE asked for meanwhile waits for its result.
    std::uint64_t restorations_started_ = 0;
    std::optional<std::uint64_t> awaited_restoration_;
    DeferredRelease replaced_;
    // The photo an open accepts, while the window takes it in (during opened()): its first
    // restoration, asked for then, is the open's, whose size was checked already.
    const OpenedPhoto* accepted_ = nullptr;
    std::shared_ptr<PendingWrites> pending_writes_ = std::make_shared<PendingWrites>();
};

}  // namespace nivelux
