#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/earlier_runs.h"
#include "batch/input_files.h"
#include "batch/interrupt_flag.h"
#include "batch/library_messages.h"
#include "batch/manifest.h"
#include "batch/output_folder.h"
#include "batch/output_plan.h"
#include "batch/progress_report.h"
#include "batch/recorded_outputs.h"
#include "batch/run_identity.h"
#include "batch/walked_extensions.h"
#include "batch/write_journal.h"
#include "enhance/fft_wisdom_file.h"
#include "jobs/exit_abandoning_jobs.h"
#include "pipeline/memory_budget.h"

namespace {

using namespace nivelux;
namespace fs = std::filesystem;

constexpr int EXIT_USAGE = 2;

RunSettings run_settings(const BatchOptions& options) {
    RunSettings settings;
    settings.enhance = options.enhance;
    settings.output_dir = options.output_dir;
    settings.jobs = options.jobs;
    settings.memory_budget = default_memory_budget_bytes();
    settings.send = options.send;
    return settings;
}

// Listed in the summary, and given a row so that the manifest accounts for every file found.
FileResult not_an_image(const fs::path& path) {
    FileResult result;
    result.source = path;
    result.status = FileResult::Status::not_an_image;
    result.reason = not_walked_reason();
    return result;
}

// The adopted outputs sent again settle as done, and count among the files as adopted ones do.
std::size_t adopted_unsent(const DoneBefore& done_before) {
    return static_cast<std::size_t>(
        std::count_if(done_before.unsent.begin(), done_before.unsent.end(),
                      [](const FileResult& r) { return r.status == FileResult::Status::done; }));
}

void report_results(BatchRun& run, ProgressReport& report) {
    for (const FileResult& result : run.take_results()) {
        report.add(result);
    }
}

// Every output of this run has its row by now; outputs a killed run left before it may not.
// The rows that waited for a sync get it first: until then the journal is their record.
void remove_settled_journal(WriteJournal& journal, ManifestWriter& writer, const fs::path& manifest,
                            const BatchOptions& options) {
    if (writer.sync() && journal_settled(manifest, manifests_to_resume(options))) {
        journal.remove();
    }
}

// The same command given twice would enhance every file twice, under new names.
void refuse_doing_again(std::FILE* terminal, const EarlierEnhancement& earlier, std::size_t files,
                        const fs::path& folder) {
    const std::string last = earlier.last_run.empty() ? std::string()
                                                      : ", the last " + earlier.last_run +
                                                            " started " + earlier.last_started;
    std::fprintf(terminal,
                 "nivelux-batch: the manifest in %s records that %zu of these %zu files were "
                 "already enhanced with these settings, by %zu earlier run%s%s. Give --resume "
                 "to finish that work, or --again to enhance them again under new names.\n",
                 folder.c_str(), earlier.files, files, earlier.runs, earlier.runs == 1 ? "" : "s",
                 last.c_str());
}

// A run that can no longer record what it does must not pass for one that did it all.
int cannot_record(std::FILE* terminal, const std::string& problem, const char* kept) {
    std::fprintf(terminal,
                 "nivelux-batch: stopped: %s; %s. Once that is mended, the same command with "
                 "--resume finishes the run.\n",
                 problem.c_str(), kept);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("nivelux-batch");
    QCoreApplication::setApplicationVersion(NIVELUX_VERSION);

    const CommandLine line = parse_command_line(QCoreApplication::arguments());
    if (line.action == CommandLine::Action::print_and_exit) {
        std::fputs(line.text.c_str(), stdout);
        return 0;
    }
    if (line.action == CommandLine::Action::refuse) {
        std::fprintf(stderr,
                     "nivelux-batch: %s\nTry 'nivelux-batch --help' for more information.\n",
                     line.text.c_str());
        return EXIT_USAGE;
    }
    const BatchOptions& options = line.options;
    catch_interrupts();
    const OutputFolder output_folder =
        options.output_dir ? make_output_folder(*options.output_dir) : OutputFolder{};
    if (!output_folder.problem.empty()) {
        std::fprintf(stderr, "nivelux-batch: %s\n", output_folder.problem.c_str());
        return EXIT_USAGE;
    }

    // From here on, what libraries print goes to the results of the files it is about.
    LibraryMessages library_messages;
    std::FILE* const terminal =
        library_messages.own_stderr() != nullptr ? library_messages.own_stderr() : stderr;
    const InputFiles inputs = collect_input_files(options.inputs);
    std::vector<SourceFile> files = inputs.images;
    const RecordedOutputs recorded =
        options.resume ? recorded_outputs(manifests_to_resume(options), options.enhance)
                       : RecordedOutputs{};
    // Names for every share's files, so that shards started together choose alike and never
    // contend for a name; a resumed run's done files keep theirs.
    plan_outputs(files, options.output_dir, save_suffix(options.enhance.clahe_clip.has_value()),
                 recorded.all());
    if (options.shard) {
        files = take_shard(files, options.shard->index, options.shard->count);
    }
    if (!options.resume && !options.again) {
        const EarlierEnhancement earlier =
            earlier_enhancement(files, manifests_to_resume(options), options.enhance);
        if (earlier.files > 0) {
            refuse_doing_again(terminal, earlier, files.size(), manifest_folder(options));
            return EXIT_USAGE;
        }
    }
    remove_abandoned_files(files, options.output_dir);
    DoneBefore done_before;
    if (options.resume) {
        files = leave_out_done(files, recorded, options.send.has_value(), done_before);
    }
    // Plans measured by an earlier run, or by the shards of this one, on this machine.
    FftWisdomFile wisdom(FftWisdomFile::default_path());
    wisdom.load();
    const fs::path manifest_path = manifest_file(options);
    ManifestWriter manifest(manifest_path, new_run_identity(NIVELUX_VERSION));
    WriteJournal journal(manifest_path);
    if (!manifest.is_open() || !journal.is_open()) {
        const std::string problem = !manifest.is_open() ? manifest.problem() : journal.problem();
        std::fprintf(terminal,
                     "nivelux-batch: cannot keep the manifest: %s; nothing was enhanced\n",
                     problem.c_str());
        return 1;
    }

    ProgressReport report(stdout, terminal, ::isatty(::fileno(terminal)) == 1,
                          files.size() + done_before.adopted.size() + adopted_unsent(done_before));
    if (output_folder.created) {
        report.note_created_folder(*options.output_dir);
    }
    if (options.send) {
        report.note_send_target(options.send->host + ":" + std::to_string(options.send->port));
    }
    bool recorded_all = true;
    for (const std::vector<FileResult>* results : {&done_before.skipped, &done_before.adopted}) {
        for (const FileResult& result : *results) {
            recorded_all = manifest.append(result, options.enhance) && recorded_all;
            report.add(result);
        }
    }
    for (const fs::path& other : inputs.skipped) {
        recorded_all = manifest.append(not_an_image(other), options.enhance) && recorded_all;
    }
    if (!recorded_all) {
        return cannot_record(terminal, manifest.problem(), "no file was enhanced");
    }
    const SkippedFiles skipped{
        inputs.skipped, inputs.outputs.size(),
        done_before.skipped.size() + done_before.unsent.size() - adopted_unsent(done_before),
        inputs.media_directories.size()};
    RunSettings settings = run_settings(options);
    // An output's row may wait for the next sync where the journal holds it already: one sync
    // at the end then covers them all.
    settings.on_settled = [&](const FileResult& result) {
        const RowSync when =
            result.status == FileResult::Status::done && journal.noted(result.output)
                ? RowSync::later
                : RowSync::now;
        return manifest.append(result, options.enhance, when) ? std::string() : manifest.problem();
    };
    settings.capture_messages = [&](const std::function<void()>& read) {
        return library_messages.capture(read);
    };
    settings.on_renaming = [&](const FileResult& result, const std::string& sha256) {
        return journal.append(result, options.enhance, sha256) ? std::string() : journal.problem();
    };
    BatchRun run(files, std::move(settings), done_before.unsent);
    defer_interrupts();
    run.start();
    while (!run.wait_for(std::chrono::milliseconds(100))) {
        report_results(run, report);
        report.redraw();
        if (interrupt_requested()) {
            run.stop();
            run.wait_for_writes();
            remove_settled_journal(journal, manifest, manifest_path, options);
            report_results(run, report);
            report.summary(skipped, true);
            // Restorations still running are abandoned; none of them can write any more.
            exit_abandoning_jobs(interrupted_status());
        }
    }
    remove_settled_journal(journal, manifest, manifest_path, options);
    report_results(run, report);
    // Rows that waited for the last sync and did not reach the disk leave the journal to tell.
    const std::string halted = !run.halted().empty() ? run.halted() : manifest.problem();
    if (!halted.empty()) {
        report.note_stopped(halted);
    }
    report.summary(skipped, false);
    wisdom.save_if_measured();
    if (!halted.empty()) {
        return cannot_record(terminal, halted,
                             "each output on disk is recorded in the manifest or its journal");
    }
    // An output the archive did not take is kept and counted as done, but the run did not do
    // all it was asked: the same status as a failure, so that scripts notice.
    return report.failed() > 0 || report.unsent() > 0 ? 1 : 0;
}
