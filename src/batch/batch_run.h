#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/dicom_store.h"
#include "batch/archive_sender.h"
#include "batch/core_allotment.h"
#include "batch/file_result.h"
#include "batch/input_files.h"
#include "batch/worker_shelf.h"
#include "io/image_file_writer.h"
#include "pipeline/budget_share.h"
#include "pipeline/enhancement_settings.h"
#include "pipeline/enhancement_workspace.h"
#include "pipeline/memory_budget.h"
#include "pipeline/size_planning.h"

namespace nivelux {

struct RunSettings {
    EnhanceSettings enhance;
    std::optional<std::filesystem::path> output_dir;  // absent: beside each source
    int jobs = 1;
    std::size_t memory_budget = 0;  // bytes
    // Where each DICOM output is stored once written (--send); absent, nothing is sent.
    std::optional<DicomPeer> send;
    // Called for every result as it settles, by the worker it settles on (or, for an output sent
    // to the archive, by the thread that sends), so possibly from several threads at once.
    // Returns why the result could not be recorded ("could not write M: No space left on
    // device"), empty once it is: a run that cannot record what it does stops there (see
    // halted()).
    std::function<std::string(const FileResult&)> on_settled;
    // Called by a worker right before the rename that gives an output its name, with the result
    // it will settle with if the rename succeeds and the SHA-256 digest of the output's bytes.
    // Returns, as on_settled does, why it could not be noted: the output then never takes its
    // name, and the run stops.
    std::function<std::string(const FileResult&, const std::string& sha256)> on_renaming;

    // Runs the reading of a source (perhaps twice, see LibraryMessages::capture) and returns what
    // the libraries printed about it meanwhile; absent, nothing is kept of it.
    std::function<std::string(const std::function<void()>&)> capture_messages;
};

// Enhances a list of files on `jobs` worker threads, bounded by the memory budget. Each output
// takes the name chosen for it beforehand (plan_outputs) and never replaces an existing file:
// should another program take that name first, the output takes the first name still free.
// The workers start once per run, in microseconds (bench_concurrency's job starts), against
// seconds per photo: a QThreadPool would save nothing measurable, so they were not timed alone.
class BatchRun {
public:
    // `unsent` are outputs of earlier runs that never reached the archive, as their results are to
    // be recorded (status and output): they are sent again, before any file is enhanced.
    BatchRun(std::vector<SourceFile> files, RunSettings settings,
             std::vector<FileResult> unsent = {});
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    void start();
    // Waits up to `timeout`; true once every worker has finished.
    bool wait_for(std::chrono::milliseconds timeout);
    // No file starts and no output is written after this; writes already under way complete, and
    // sends waiting for the archive end at once, their outputs recorded as not sent.
    void stop();
    // After stop(): returns once no write is under way, so no temporary file is left open.
    void wait_for_writes();
    // Results settled since the last call, in the order they settled.
    std::vector<FileResult> take_results();
    // Why the run stopped by itself before its last file, once it has: a result it could not
    // record, or its output folder gone; empty otherwise. No file starts after that, and every
    // output on disk is recorded, in the manifest or at least in the journal.
    std::string halted();
    // Photo workers (workspaces and their helper threads) made so far: at most as many as photos
    // were enhanced at once, which the cores bound however many jobs there are.
    int workers_made() const { return shelf_.made(); }

private:
    void work();
    bool hold_share(PhotoWorker& worker, std::size_t bytes);
    bool declared_too_large(const Photo& photo) const;
    // Runs `read`, returning what the libraries printed meanwhile (RunSettings::capture_messages).
    std::string capture_messages(const std::function<void()>& read) const;
    bool enhance_one(const SourceFile& file, const std::optional<PhotoSize>& declared);
    void send_again(FileResult result);
    void settle_written(FileResult result);
    bool is_stopping();
    void record(FileResult result, bool ends_write);
    void halt(const std::string& reason);
    bool output_folder_gone();
    bool begin_write();
    void save(const SourceFile& file, const SavedPicture& picture, FileResult& result);
    bool note_renaming(const FileResult& result, const std::filesystem::path& target,
                       const std::vector<uchar>& bytes);
    std::string reserve_name(const std::filesystem::path& folder, const std::string& source_name);
    void unreserve(const std::filesystem::path& path);

    const std::vector<SourceFile> files_;
    const std::vector<FileResult> unsent_;
    const RunSettings settings_;
    const std::shared_ptr<MemoryBudget> budget_;
    CoreAllotment cores_;
    WorkerShelf shelf_;
    // Read from the files' headers before the first photo, one for each file.
    const std::vector<std::optional<PhotoSize>> declared_sizes_;
    // The sizes with photos enough in this run to repay measuring their plans.
    const std::map<PhotoSize, FftPlanning> planning_;
    std::atomic<std::size_t> next_file_{0};
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::string halted_;
    int writes_under_way_ = 0;
    int workers_running_ = 0;
    std::vector<FileResult> results_;
    std::set<std::filesystem::path> reserved_names_;
    // With --send; it settles its outputs' results through record().
    std::unique_ptr<ArchiveSender> sender_;
};

}  // namespace nivelux
