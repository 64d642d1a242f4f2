/*
 * Turns library logging off before a fuzz target runs, and ends the process when an input has
 * broken a promise.
 */
#include "fuzz/fuzz_target_support.h"

#include <cstdio>
#include <cstdlib>

#include <gdcmTrace.h>
#include <QtGlobal>
#include <opencv2/core/utils/logger.hpp>

namespace nivelux {

void quiet_libraries() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    gdcm::Trace::DebugOff();
    gdcm::Trace::WarningOff();
    gdcm::Trace::ErrorOff();
}

void stop_on_problems(const std::vector<std::string>& problems) {
    if (problems.empty()) {
        return;
    }
    // stderr is unbuffered, so these lines are out before abort, which need not flush open
    // streams.
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "BROKEN PROMISE: %s\n", problem.c_str());
    }
    std::abort();
}

}  // namespace nivelux
