#include "batch/batch_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "batch/archive_sender.h"
#include "batch/file_digest.h"
#include "batch/photo_threads.h"
#include "enhance/usable_cores.h"
#include "io/image_file_writer.h"
#include "io/photo.h"
#include "io/photo_files.h"
#include "io/save_name.h"
#include "pipeline/sample_depth_name.h"
#include "system/error_text.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// For the tests alone: NIVELUX_TEST_KILL_AFTER_RENAME=N kills the run outright right after its
// N-th output takes its name, before that output's manifest row, where a kill or a machine going
// down can also land; the tests then check what a resumed run makes of it.
void kill_after_rename_for_tests() {
    static const char* const count = std::getenv("NIVELUX_TEST_KILL_AFTER_RENAME");
    static std::atomic<int> renames{0};
    if (count != nullptr && ++renames == std::atoi(count)) {
        ::raise(SIGKILL);
    }
}

// What the user should know of an output that was written short of the picture itself.
std::string write_warning(const WriteReport& written, const fs::path& target) {
    std::vector<std::string> warnings;
    if (written.precision_reduced) {
        warnings.push_back("saved as 32-bit float, the most " + target.extension().string() +
                           " files hold for this picture");
    }
    if (written.metadata == MetadataOutcome::lost) {
        warnings.push_back("its metadata could not be kept");
    }
    std::string joined;
    for (const std::string& warning : warnings) {
        joined += (joined.empty() ? "" : "; ") + warning;
    }
    return joined;
}

// For the tests alone: NIVELUX_TEST_PHOTOS_TO_MEASURE=N measures the plans of every size with N
// photos in the run, so that the tests can see measured plans made and kept without a run of
// photos large or many enough to repay them.
int photos_to_measure(const PhotoSize& size) {
    static const char* const count = std::getenv("NIVELUX_TEST_PHOTOS_TO_MEASURE");
    return count != nullptr ? std::atoi(count) : photos_that_repay_measuring(size);
}

// Each file's header is read once, here, before the first photo: the sizes plan the transforms
// and the photos' threads, and the file's turn asks the same reading whether it is too large, how
// to decode it and what its outputs are. What the libraries print about a header is kept off the
// terminal and goes with the file's result. A file listed unidentified (by a caller that made its
// own list) is identified here.
std::vector<SourceFile> with_headers(
    std::vector<SourceFile> files,
    const std::function<std::string(const std::function<void()>&)>& capture_messages) {
    for (SourceFile& file : files) {
        if (!file.photo) {
            file.photo = Photo::identify(file.path);
        }
        const auto read = [&] { file.photo->read_header(); };
        if (capture_messages) {
            file.header_messages = capture_messages(read);
        } else {
            read();
        }
    }
    return files;
}

// A header that cannot be read leaves its photo uncounted: it is planned quickly.
std::vector<std::optional<PhotoSize>> declared_sizes(const std::vector<SourceFile>& files) {
    std::vector<std::optional<PhotoSize>> sizes;
    sizes.reserve(files.size());
    for (const SourceFile& file : files) {
        const std::optional<cv::Size> declared = file.photo->declared_size();
        sizes.push_back(declared ? std::optional<PhotoSize>({declared->height, declared->width})
                                 : std::nullopt);
    }
    return sizes;
}

// The messages of a file's header, then those of its decode.
std::string joined_messages(const std::string& first, const std::string& then) {
    return first.empty() ? then : then.empty() ? first : first + "; " + then;
}

// What a multi-frame source's frames after the first hold: their decoded samples, and then as
// much again enhanced, each taking its decoded frame's place.
std::size_t further_frames_bytes(const std::vector<cv::Mat>& frames) {
    std::size_t bytes = 0;
    for (const cv::Mat& frame : frames) {
        bytes += frame.total() * frame.elemSize();
    }
    return bytes;
}

FileResult failure(const fs::path& source, std::string reason) {
    FileResult result;
    result.source = source;
    result.status = FileResult::Status::failed;
    result.reason = std::move(reason);
    return result;
}

}  // namespace

BatchRun::BatchRun(std::vector<SourceFile> files, RunSettings settings,
                   std::vector<FileResult> unsent)
    // files_ comes first among the members, so `settings` is still whole here.
    : files_(with_headers(std::move(files), settings.capture_messages)),
      unsent_(std::move(unsent)),
      settings_(std::move(settings)),
      budget_(std::make_shared<MemoryBudget>(settings_.memory_budget)),
      cores_(usable_cores()),
      declared_sizes_(declared_sizes(files_)),
      planning_(planning_by_size(declared_sizes_, photos_to_measure)) {
    if (settings_.send) {
        sender_ = std::make_unique<ArchiveSender>(
            *settings_.send, [this](FileResult result) { record(std::move(result), true); });
    }
    // A name chosen for a file stays its own: an output that must take another name passes over
    // it, or the file it was chosen for would then have to move on in turn.
    for (const SourceFile& file : files_) {
        reserved_names_.insert(file.output);
    }
}

BatchRun::~BatchRun() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    budget_->cancel();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    // Its sends have all settled unless the run was stopped, which ended them: it releases the
    // association before it goes.
    sender_.reset();
}

void BatchRun::start() {
    set_up_image_codecs();
    std::lock_guard lock(mutex_);
    workers_running_ =
        static_cast<int>(std::min<std::size_t>(settings_.jobs, unsent_.size() + files_.size()));
    for (int i = 0; i < workers_running_; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

bool BatchRun::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The outputs still being sent are writes under way, settled once the archive has answered.
    return changed_.wait_for(lock, timeout,
                             [&] { return workers_running_ == 0 && writes_under_way_ == 0; });
}

void BatchRun::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    budget_->cancel();
    if (sender_) {
        sender_->stop();
    }
}

void BatchRun::wait_for_writes() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writes_under_way_ == 0; });
}

std::vector<FileResult> BatchRun::take_results() {
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
}

std::string BatchRun::halted() {
    std::lock_guard lock(mutex_);
    return halted_;
}

// The first reason stays: later ones follow from it.
void BatchRun::halt(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (halted_.empty()) {
            halted_ = reason;
        }
    }
    budget_->cancel();
}

// A folder removed under the run must not be made again, with outputs that its manifest, gone
// with it, would never list.
bool BatchRun::output_folder_gone() {
    if (!settings_.output_dir) {
        return false;
    }
    std::error_code error;
    if (fs::is_directory(*settings_.output_dir, error)) {
        return false;
    }
    halt("the output folder " + settings_.output_dir->string() + " was removed during the run");
    return true;
}

void BatchRun::work() {
    // The outputs left unsent come first, then the files to enhance, from one count.
    for (std::size_t i = next_file_++; i < unsent_.size() + files_.size(); i = next_file_++) {
        if (i < unsent_.size()) {
            if (!begin_write()) {
                break;
            }
            send_again(unsent_[i]);
        } else if (const std::size_t file = i - unsent_.size();
                   !enhance_one(files_[file], declared_sizes_[file])) {
            break;
        }
    }
    std::lock_guard lock(mutex_);
    --workers_running_;
    changed_.notify_all();
}

bool BatchRun::declared_too_large(const Photo& photo) const {
    const std::optional<std::size_t> least =
        photo.least_declared_peak_bytes(enhancement_peak_bytes);
    return least && !budget_->fits_alone(*least);
}

std::string BatchRun::capture_messages(const std::function<void()>& read) const {
    if (!settings_.capture_messages) {
        read();
        return {};
    }
    return settings_.capture_messages(read);
}

// Returns false when the run was stopped before the file's output was written.
bool BatchRun::enhance_one(const SourceFile& file, const std::optional<PhotoSize>& declared) {
    const fs::path& source = file.path;
    if (is_stopping()) {
        return false;
    }
    const double megapixels =
        declared ? static_cast<double>(declared->first) * declared->second / 1e6 : 0;
    CoreAllotment::Lease cores =
        cores_.take(threads_for_photo(megapixels, cores_.cores(), settings_.jobs));
    if (is_stopping()) {
        return false;
    }
    const WorkerShelf::Taken worker = shelf_.take();
    const auto started = std::chrono::steady_clock::now();
    // A file replaced since its header was read before the run is read again, so that the memory
    // check is of the picture that will be decoded.
    std::optional<Photo> read_again;
    std::string header_messages = file.header_messages;
    if (!file.photo->unchanged_on_disk()) {
        header_messages = capture_messages([&] { read_again = Photo::read(source); });
    }
    const Photo& photo = read_again ? *read_again : *file.photo;
    const bool too_large = declared_too_large(photo);
    DecodedImage decoded;
    // May run twice (see LibraryMessages::capture): the first picture goes before the second.
    std::string messages;
    if (!too_large) {
        messages = capture_messages([&] {
            decoded = DecodedImage();
            decoded = photo.decode();
        });
    }
    messages = joined_messages(header_messages, messages);
    if (decoded.incomplete) {
        messages = incomplete_picture_messages(messages);
    }
    const auto with_messages = [&](FileResult result) {
        if (!messages.empty()) {
            result.reason += (result.reason.empty() ? "" : "; ") + messages;
            result.warning += (result.warning.empty() ? "" : "; ") + messages;
        }
        return result;
    };
    if (too_large) {
        record(with_messages(failure(source, "too large for the memory available")), false);
        return true;
    }
    cv::Mat& image = decoded.image;
    if (image.empty()) {
        // A DICOM file's failure has a cause of its own to tell; OpenCV never saw it.
        const std::string reason =
            photo.is_dicom() ? dicom_failure_cause(source) : "not an image OpenCV can read";
        record(with_messages(failure(source, reason)), false);
        return true;
    }
    // Failures after this point are recorded with the image's size and time taken.
    const auto failed = [&](std::string reason) {
        FileResult result = with_messages(failure(source, std::move(reason)));
        result.width = image.cols;
        result.height = image.rows;
        result.seconds = seconds_since(started);
        return result;
    };
    // The share is taken once the image is decoded, when its size and depth are known; a decoded
    // photo is at most a quarter of its share, so the workers' waiting images stay small. Each
    // further frame is held beside it, first decoded, then enhanced.
    const std::size_t bytes = enhancement_peak_bytes(image.rows, image.cols, image.channels(),
                                                     static_cast<int>(image.elemSize1())) +
                              further_frames_bytes(decoded.further_frames);
    if (!hold_share(*worker, bytes)) {
        return false;
    }
    worker->workspace.set_threads(cores.count());

    FileResult result;
    result.source = source;
    result.megapixels = static_cast<double>(image.rows) * image.cols / 1e6;
    result.width = image.cols;
    result.height = image.rows;
    SavedPicture picture{{}, decoded.grey, SavedMetadata{source, settings_.enhance}, {}};
    try {
        const FftPlanning planning = planning_for(planning_, image.rows, image.cols);
        picture.image = worker->workspace.enhance_for_saving(image, settings_.enhance, planning);
        // Each frame's decoded samples go as its enhanced ones come, so that the frames held
        // never exceed the share.
        for (cv::Mat& frame : decoded.further_frames) {
            picture.further_frames.push_back(
                worker->workspace.enhance_for_saving(frame, settings_.enhance, planning));
            frame.release();
        }
    } catch (const cv::Exception& e) {
        record(failed("enhancement failed: " + e.err), false);
        return true;
    } catch (const std::bad_alloc&) {
        record(failed("out of memory"), false);
        return true;
    } catch (const std::exception& e) {
        record(failed(std::string("enhancement failed: ") + e.what()), false);
        return true;
    }
    image.release();

    if (output_folder_gone() || !begin_write()) {
        return false;
    }
    std::error_code ignored;  // a folder that cannot be made fails the write, which says so
    fs::create_directories(file.output.parent_path(), ignored);
    result.seconds = seconds_since(started);  // as the journal notes it before the rename
    save(file, picture, result);
    result.seconds = seconds_since(started);
    settle_written(with_messages(std::move(result)));
    return true;
}

// An earlier run's output that its archive did not take: sent again as it stands, its source
// not enhanced again.
void BatchRun::send_again(FileResult result) {
    settle_written(std::move(result));
}

// A written DICOM output goes to the archive before its result settles, so that the manifest
// row says whether it arrived; the worker goes on meanwhile. A failed send loses nothing: the
// file stays, counted as done.
void BatchRun::settle_written(FileResult result) {
    // An output is a DICOM instance by its name, as write_picture_file made it one.
    if (sender_ && !result.output.empty() && is_dicom_name(result.output)) {
        sender_->send(std::move(result));
    } else {
        record(std::move(result), true);
    }
}

// A photo of the size of the last one is enhanced within the share the worker already holds,
// in the workspace it left; the next decode then also fits in it, as the photo before fitted.
// Any other size gives both back before waiting for a share of its own. The wait keeps the job's
// cores: the memory it waits for is held only by jobs that hold cores and are under way, as
// workers kept on the shelf give theirs back meanwhile (see WorkerShelf), and jobs waiting for
// cores hold no worker.
bool BatchRun::hold_share(PhotoWorker& worker, std::size_t bytes) {
    if (worker.share && worker.share->bytes() == bytes) {
        return true;
    }
    worker.drop_share();
    {
        const WorkerShelf::MemoryWait waiting(shelf_);
        worker.share.emplace(budget_, bytes);
    }
    if (!worker.share->held()) {
        worker.share.reset();
        return false;
    }
    return true;
}

bool BatchRun::is_stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// The result and the end of its write are published together, so that whoever waits for the
// writes also sees every file they produced.
void BatchRun::record(FileResult result, bool ends_write) {
    // Not under the run's lock: the manifest's sync to disk would hold back the other worker
    // between its output's rename and its own row. An output whose row is not written stays:
    // the journal noted it before its rename, and a resumed run lists it from there.
    const std::string problem = settings_.on_settled ? settings_.on_settled(result) : "";
    if (!problem.empty()) {
        halt(problem);
    }
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
    if (ends_write) {
        --writes_under_way_;
    }
    changed_.notify_all();
}

bool BatchRun::begin_write() {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    ++writes_under_way_;
    return true;
}

void BatchRun::save(const SourceFile& file, const SavedPicture& picture, FileResult& result) {
    const fs::path& source = file.path;
    const fs::path folder = file.output.parent_path();
    for (fs::path target = file.output;;
         target = folder / reserve_name(folder, output_name_base(file))) {
        const WriteReport written = write_picture_file(
            target, picture, Overwrite::refuse,
            [&](const std::vector<uchar>& bytes) { return note_renaming(result, target, bytes); },
            &*file.photo);
        unreserve(target);
        switch (written.result) {
            case WriteResult::written:
                kill_after_rename_for_tests();
                result.status = FileResult::Status::done;
                result.output = target;
                result.warning = write_warning(written, target);
                return;
            case WriteResult::target_exists:
                continue;  // taken by another program since the name was chosen
            case WriteResult::unknown_format:
                result.status = FileResult::Status::failed;
                result.reason =
                    target.extension().empty()
                        ? "the source has no extension to choose a format by"
                        : "OpenCV cannot write " + target.extension().string() + " files";
                return;
            case WriteResult::depth_not_held:
                result.status = FileResult::Status::failed;
                result.reason = source.extension().string() + " files cannot hold " +
                                sample_depth_name(picture.image.depth()) + " samples";
                return;
            case WriteResult::failed:
                result.status = FileResult::Status::failed;
                result.reason = written.rename_withheld
                                    ? "not saved, as the run can no longer record its outputs"
                                : !written.reason.empty()
                                    ? written.reason
                                    : "could not write " + target.string() +
                                          (written.error != 0 ? ": " + error_text(written.error)
                                                              : std::string()) +
                                          " (nothing was left under that name; the source is "
                                          "untouched)";
                // The next outputs would meet the same full or read-only disk.
                if (written.error == ENOSPC || written.error == EDQUOT || written.error == EROFS ||
                    written.error == EIO) {
                    halt(result.reason);
                }
                return;
        }
    }
}

bool BatchRun::note_renaming(const FileResult& result, const fs::path& target,
                             const std::vector<uchar>& bytes) {
    if (!settings_.on_renaming) {
        return true;
    }
    FileResult renamed = result;
    renamed.status = FileResult::Status::done;
    renamed.output = target;
    const std::string problem = settings_.on_renaming(renamed, sha256_hex(bytes));
    if (!problem.empty()) {
        halt(problem);
    }
    return problem.empty();
}

// Two workers may be saving files with the same stem into one folder; a name stays reserved
// from its choice until its file exists or the write has failed.
std::string BatchRun::reserve_name(const fs::path& folder, const std::string& source_name) {
    const std::string suffix = save_suffix(settings_.enhance.clahe_clip.has_value());
    std::lock_guard lock(mutex_);
    const std::string name =
        propose_save_name(source_name, suffix, [&](const std::string& candidate) {
            std::error_code error;
            const fs::path path = folder / candidate;
            return reserved_names_.count(path) > 0 || fs::exists(fs::symlink_status(path, error));
        });
    reserved_names_.insert(folder / name);
    return name;
}

void BatchRun::unreserve(const fs::path& path) {
    std::lock_guard lock(mutex_);
    reserved_names_.erase(path);
}

}  // namespace nivelux
