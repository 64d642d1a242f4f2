#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/input_files.h"
#include "batch/interrupt_flag.h"
#include "batch/progress_report.h"
#include "jobs/exit_abandoning_jobs.h"
#include "pipeline/memory_budget.h"

namespace {

using namespace nivelux;

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 128 + 2;  // as a shell reports a process ended by SIGINT
RunSettings run_settings(const BatchOptions& options) {
    RunSettings settings;
    settings.enhance = options.enhance;
    settings.output_dir = options.output_dir;
    settings.jobs = options.jobs;
    settings.memory_budget = default_memory_budget_bytes();
    return settings;
}

void report_results(BatchRun& run, ProgressReport& report) {
    for (const FileResult& result : run.take_results()) {
        report.add(result);
    }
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

    catch_interrupts();
    const InputFiles inputs = collect_input_files(line.options.inputs);
    ProgressReport report(stderr, ::isatty(STDERR_FILENO) == 1, inputs.images.size());
    BatchRun run(inputs.images, run_settings(line.options));
    run.start();
    while (!run.wait_for(std::chrono::milliseconds(100))) {
        report_results(run, report);
        report.redraw();
        if (interrupt_requested()) {
            run.stop();
            run.wait_for_writes();
            report_results(run, report);
            report.summary(inputs.skipped, true);
            // Restorations still running are abandoned; none of them can write any more.
            exit_abandoning_jobs(EXIT_INTERRUPTED);
        }
    }
    report_results(run, report);
    report.summary(inputs.skipped, false);
    return report.failed() > 0 ? 1 : 0;
}
