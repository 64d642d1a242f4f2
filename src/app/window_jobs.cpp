#include "app/window_jobs.h"

#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "app/folder_neighbours.h"
#include "app/folder_photos.h"
#include "app/view_rgb.h"
#include "io/photo_files.h"
#include "io/read_image.h"
#include "jobs/heap_return.h"
#include "jobs/run_job.h"
#include "pipeline/budget_share.h"
#include "pipeline/enhancement.h"
#include "pipeline/finite_samples.h"
#include "pipeline/frames_save_peak.h"
#include "view/tile_preparer.h"

namespace nivelux {

namespace {

QString too_large_text() {
    return QStringLiteral("Imagen demasiado grande para la memoria disponible");
}

std::size_t restoration_peak(const cv::Mat& image) {
    return restoration_job_peak_bytes(image.rows, image.cols, image.channels(),
                                      static_cast<int>(image.elemSize1()));
}

std::size_t frames_save_peak(const cv::Mat& first, const FurtherFrames& further) {
    return frames_save_peak_bytes(first.rows, first.cols, static_cast<int>(first.elemSize1()),
                                  static_cast<int>(further.sources.size()) + 1,
                                  further.settings.clahe_clip.has_value());
}

}  // namespace

WindowJobs::WindowJobs(ImageOperations operations, std::shared_ptr<MemoryBudget> budget,
                       int jobs_computing_at_once, std::shared_ptr<TilePreparer> tiles,
                       QObject* parent)
    : QObject(parent),
      operations_(std::move(operations)),
      budget_(std::move(budget)),
      turns_(std::make_shared<JobTurns>(jobs_computing_at_once)),
      tiles_(std::move(tiles)),
      read_([](const Photo& photo) { return photo.decode(); }) {}

void WindowJobs::open(const std::filesystem::path& path) {
    // The photo's first restoration counts as asked for from now on: a CLAHE asked for while the
    // file is read is applied to it, rather than to the picture still on screen.
    const std::uint64_t serial = await_restoration();
    // Read on a worker in the jobs' line, as a restoration is computed: even the header check
    // opens the file (a DICOM instance's in a child process), a large file takes seconds to
    // decode, and a file that never answers must not hold the window, which answers meanwhile
    // with the spinner turning.
    job_started();
    ++opens_in_flight_;
    run_job(
        this, turns_->join(),
        [read = read_, budget = budget_, path, serial, this]() -> Completion {
            // The file is read once, here, in the order it gives itself away: its kind, its
            // header, then its pixels; everything the window asks of it later comes from this.
            Photo photo = Photo::read(path);
            // A picture too large to restore is refused from its header, before a decode that
            // would take seconds and gigabytes of its own.
            const std::optional<std::size_t> declared =
                photo.least_declared_peak_bytes(restoration_job_peak_bytes);
            if (declared && !budget->fits_alone(*declared)) {
                return [this, serial] { refused_from_header(serial); };
            }
            DecodedImage decoded = read(photo);
            // Only a failure needs its cause, looked for here while the worker still runs.
            std::string failure = decoded.image.empty() ? photo.failure_cause() : std::string();
            auto opened = std::make_shared<const OpenedPhoto>(
                OpenedPhoto{std::move(photo), std::move(decoded)});
            return [this, path, opened = std::move(opened), failure, serial] {
                opened_file(path, opened, failure, serial);
            };
        },
        [this, path, serial] {
            opened_file(path, std::make_shared<const OpenedPhoto>(), "not an image", serial);
        });
}

void WindowJobs::refused_from_header(std::uint64_t serial) {
    --opens_in_flight_;
    job_ended();
    emit refused(too_large_text());
    settle(serial, false);
}

void WindowJobs::opened_file(const std::filesystem::path& path,
                             std::shared_ptr<const OpenedPhoto> photo, const std::string& failure,
                             std::uint64_t serial) {
    const cv::Mat& image = photo->pictures.image;
    --opens_in_flight_;
    job_ended();
    if (image.empty()) {
        emit refused(QStringLiteral("No es imagen válida"),
                     QStringLiteral("%1: %2").arg(QString::fromStdString(path.filename().string()),
                                                  QString::fromStdString(failure)));
        settle(serial, false);
        return;
    }
    if (refuse_if_too_large(restoration_peak(image))) {
        settle(serial, false);
        return;
    }
    // The window asks for the first restoration now, which takes the place of this one; its
    // size was just found to fit, which that restoration does not ask again.
    accepted_ = photo.get();
    emit opened(path, std::move(photo));
    accepted_ = nullptr;
    settle(serial, false);
}

std::uint64_t WindowJobs::await_restoration() {
    const std::uint64_t serial = ++restorations_started_;
    awaited_restoration_ = serial;
    return serial;
}

void WindowJobs::restore(const std::optional<std::filesystem::path>& path,
                         const DecodedImage& pictures, const EnhanceSettings& settings,
                         bool first) {
    restore(path, std::make_shared<const OpenedPhoto>(OpenedPhoto{std::nullopt, pictures}),
            settings, first);
}

void WindowJobs::restore(const std::optional<std::filesystem::path>& path,
                         std::shared_ptr<const OpenedPhoto> opened, const EnhanceSettings& settings,
                         bool first) {
    const cv::Mat& photo = opened->pictures.image;
    const bool just_accepted = opened.get() == accepted_;
    if (photo.empty() || (!just_accepted && refuse_if_too_large(restoration_peak(photo)))) {
        return;
    }
    const std::uint64_t serial = await_restoration();
    job_started();
    run_job(
        this, turns_->join(),
        // `this` only rides along to the completion, which runs only while this object exists.
        [operations = operations_, budget = budget_, bytes = restoration_peak(photo), photo, path,
         settings, first, opened, tiles = tiles_, serial, this]() -> Completion {
            const BudgetShare memory(budget, bytes);
            Restoration result;
            try {
                result = _process(operations, photo, settings);
            } catch (const NonFiniteSamples& refusal) {
                return [this, serial, reason = std::string(refusal.what())] {
                    job_ended();
                    emit refused(QStringLiteral("No se pudo procesar la imagen"),
                                 QString::fromStdString(reason));
                    settle(serial, false);
                };
            }
            result.path = path;
            result.first = first;
            result.photo = opened;
            // Scaling a photo down to the view reads all of it, a redraw's worth of work per
            // finished job that the user-interface thread no longer does.
            tiles->prepare(result.proc_rgb, first);
            return [this, result, serial]() mutable {
                emit restored(result);
                // The window keeps what it shows; the rest is freed off this thread.
                release({std::move(result.source), std::move(result.restored),
                         std::move(result.orig_rgb), std::move(result.proc_rgb)});
                job_ended();
                settle(serial, true);
            };
        },
        [this, serial] {
            job_ended();
            emit refused(QStringLiteral("No se pudo procesar la imagen"));
            settle(serial, false);
        });
}

// Once the last restoration asked for is in, the window learns whether a CLAHE selected while
// it ran can be applied to its result.
void WindowJobs::settle(std::uint64_t serial, bool restored) {
    if (awaited_restoration_ != serial) {
        return;
    }
    awaited_restoration_.reset();
    emit restoration_settled(restored);
}

Restoration WindowJobs::_process(const ImageOperations& operations, const cv::Mat& image,
                                 const EnhanceSettings& settings) {
    Restoration result;
    result.settings = {settings.p, settings.q, settings.K, std::nullopt};
    result.source = image;
    result.restored = restore_photo(image, result.settings, operations);
    result.orig_rgb = view_rgb(image);
    result.proc_rgb = view_rgb(result.restored);
    return result;
}

void WindowJobs::clahe(const cv::Mat& restored, double clip) {
    if (restoration_pending()) {
        // The restored picture on screen is about to be replaced; the CLAHE waits for the new
        // one, so it can never land beside a picture it was not computed from.
        set_busy(true);
        return;
    }
    if (restored.empty()) {
        return;
    }
    const std::size_t bytes =
        clahe_job_peak_bytes(restored.rows, restored.cols, static_cast<int>(restored.elemSize1()));
    if (refuse_if_too_large(bytes)) {
        return;
    }
    job_started();
    run_job(
        this, turns_->join(),
        [operations = operations_, budget = budget_, bytes, restored, clip, tiles = tiles_,
         this]() -> Completion {
            const BudgetShare memory(budget, bytes);
            ClaheResult result;
            try {
                result = _process_clahe(operations, restored, clip);
            } catch (const NonFiniteSamples& refusal) {
                return [this, reason = std::string(refusal.what())] {
                    job_ended();
                    emit refused(QStringLiteral("No se pudo procesar la imagen"),
                                 QString::fromStdString(reason));
                };
            }
            tiles->prepare(result.clahe_rgb, false);
            return [this, result]() mutable {
                emit clahe_done(result);
                release({std::move(result.restored), std::move(result.clahe),
                         std::move(result.clahe_rgb)});
                job_ended();
            };
        },
        [this] {
            job_ended();
            emit refused(QStringLiteral("No se pudo procesar la imagen"));
        });
}

ClaheResult WindowJobs::_process_clahe(const ImageOperations& operations, const cv::Mat& restored,
                                       double clip) {
    ClaheResult result;
    result.restored = restored;
    result.clip = clip;
    result.clahe = clahe_of_restored(without_alpha(restored), clip, operations);
    result.clahe_rgb = view_rgb(result.clahe);
    return result;
}

void WindowJobs::find_photo(const std::filesystem::path& current, int steps,
                            QStringList name_filters) {
    job_started();
    run_job(
        this, turns_->join(),
        [current, steps, name_filters = std::move(name_filters), this]() -> Completion {
            // A file the listing had to identify is not identified again to be stepped past.
            IdentifiedFiles identified;
            std::vector<std::filesystem::path> files = files_beyond(
                current, steps < 0 ? -1 : 1, name_filters, [&](const std::filesystem::path& file) {
                    return is_unnamed_dicom(file, identified);
                });
            const std::size_t skipped =
                std::min<std::size_t>(std::max(std::abs(steps), 1) - 1, files.size());
            files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(skipped));
            const PhotoStep step = first_photo(files, [&](const std::filesystem::path& file) {
                return is_own_output(identified(file));
            });
            return [this, steps, step] {
                job_ended();
                emit photo_found(steps, step);
            };
        },
        [this, steps] {
            job_ended();
            emit photo_found(steps, PhotoStep{});
        });
}

void WindowJobs::save(SavedPicture picture, const std::filesystem::path& path,
                      FurtherFrames further, std::shared_ptr<const Photo> source) {
    // Encoding a photo takes seconds: it runs as a job, on the picture given, which nothing
    // modifies once shown, whatever the user does meanwhile.
    const SavedMetadata made = picture.metadata.value_or(SavedMetadata{});
    // Only a save that enhances frames of its own holds more than the pictures already shown.
    const std::size_t bytes =
        further.sources.empty() ? 0 : frames_save_peak(picture.image, further);
    if (bytes > 0 && refuse_if_too_large(bytes)) {
        return;
    }
    job_started();
    run_job(
        this, turns_->join(),
        [operations = operations_, budget = budget_, bytes, picture = std::move(picture),
         further = std::move(further), path, made, source = std::move(source),
         token = pending_writes_->hold(), this]() -> Completion {
            std::optional<BudgetShare> memory;
            if (bytes > 0) {
                memory.emplace(budget, bytes);
            }
            // The view's versions carry no alpha, and neither do the files saved from it.
            SavedPicture written = picture;
            written.image = without_alpha(picture.image);
            written.further_frames = _enhance_frames(operations, further);
            const WriteReport report =
                write_picture_file(path, written, Overwrite::replace, {}, source.get());
            return [this, path, report, made] {
                job_ended();
                emit saved(path, report, made);
            };
        },
        [this, path, made] {
            job_ended();
            emit saved(path, WriteReport{}, made);
        });
}

std::vector<cv::Mat> WindowJobs::_enhance_frames(const ImageOperations& operations,
                                                 const FurtherFrames& further) {
    std::vector<cv::Mat> enhanced;
    for (const cv::Mat& frame : further.sources) {
        enhanced.push_back(enhance_for_saving(frame, further.settings, operations));
    }
    return enhanced;
}

// Checked before a job starts, so a refused job leaves the window as it was.
bool WindowJobs::refuse_if_too_large(std::size_t peak_bytes) {
    if (budget_->fits_alone(peak_bytes)) {
        return false;
    }
    emit refused(too_large_text());
    return true;
}

void WindowJobs::job_started() {
    ++jobs_in_flight_;
    set_busy(true);
}

// Each job's arena keeps the free space below anything still in use there. Once the last job
// is in, that space is handed back here, at the user-interface thread's priority and with no job
// left to contend for the arenas' locks. The last worker is still winding down when its
// completion runs, so this waits a moment; a new job started meanwhile puts it off again.
void WindowJobs::job_ended() {
    set_busy(false);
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

void WindowJobs::set_busy(bool busy) {
    busy_ = busy;
    emit busy_changed(busy);
}

}  // namespace nivelux
