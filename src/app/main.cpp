#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/app.h"
#include "app/command_line.h"
#include "app/qt_dialogs.h"
#include "app/qt_translations.h"
#include "app/start_window.h"
#include "enhance/fft_wisdom_file.h"
#include "io/photo_files.h"
#include "jobs/exit_abandoning_jobs.h"
#include "jobs/process_policy.h"

namespace {

using nivelux::WindowCommandLine;

constexpr int EXIT_USAGE = 2;

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Without a display Qt aborts with a long platform-plugin message; say what is missing instead.
bool display_available() {
    return is_set("QT_QPA_PLATFORM") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
}

// The exit status for a command line that ends the program before any window, if it does.
std::optional<int> finish_early(const WindowCommandLine& line) {
    if (line.action == WindowCommandLine::Action::print_and_exit) {
        std::fputs(line.text.c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (line.action == WindowCommandLine::Action::refuse) {
        std::fprintf(stderr, "nivelux: %s\nTry 'nivelux --help' for more information.\n",
                     line.text.c_str());
        return EXIT_USAGE;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer before the application exists, so that they need no display.
    // Anything else is judged again once QApplication has taken out its own options (-style,
    // -platform...), which this first reading refuses as unknown.
    const WindowCommandLine before = nivelux::parse_window_command_line(
        nivelux::raw_arguments(argc, argv), QStringLiteral(NIVELUX_VERSION));
    if (before.action == WindowCommandLine::Action::print_and_exit) {
        return *finish_early(before);
    }
    if (!display_available()) {
        if (const std::optional<int> status = finish_early(before)) {
            return *status;
        }
        std::fprintf(stderr,
                     "Nivelux needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set); to try it without one, run: xvfb-run ./build/src/app/nivelux\n");
        return EXIT_FAILURE;
    }
    // Before any thread starts, as both set an environment variable: OpenCV's temporary files go
    // to a folder of the program's own, removed when the window has closed, so that a failed
    // encode leaves nothing in /tmp.
    std::optional<nivelux::OpenCvTempFolder> temporaries(std::in_place, "nivelux-");
    std::set<std::string> encodable_formats = nivelux::probe_encodable_formats();
    nivelux::apply_window_process_policy();
    QApplication application(argc, argv);
    nivelux::install_qt_translations(application, QLocale());
    const WindowCommandLine line = nivelux::parse_window_command_line(
        QCoreApplication::arguments(), QStringLiteral(NIVELUX_VERSION));
    if (const std::optional<int> status = finish_early(line)) {
        return *status;
    }
    // The window plans its transforms at once rather than keep a photo waiting while plans are
    // timed, but takes the faster plans a batch run has measured on this machine.
    nivelux::FftWisdomFile(nivelux::FftWisdomFile::default_path()).load();
    nivelux::QtDialogs dialogs;
    int status = 0;
    std::shared_ptr<nivelux::PendingWrites> writes;
    {
        nivelux::App window(dialogs);
        window.set_encodable_formats(std::move(encodable_formats));
        writes = window.pending_writes();
        nivelux::start_window(window, line.file);
        status = application.exec();
    }
    // A save under way finishes, the window already gone, so that no file is left half written;
    // a restoration still running is abandoned rather than waited for.
    writes->wait_until_none();
    temporaries.reset();
    nivelux::exit_abandoning_jobs(status);
}
