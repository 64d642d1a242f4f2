#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/qt_dialogs.h"
#include "jobs/exit_abandoning_jobs.h"
#include "jobs/process_policy.h"

namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Without a display Qt aborts with a long platform-plugin message; say what is missing instead.
bool display_available() {
    return is_set("QT_QPA_PLATFORM") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    if (!display_available()) {
        std::fprintf(stderr,
                     "Nivelux needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set); to try it without one, run: xvfb-run ./build/src/app/nivelux\n");
        return EXIT_FAILURE;
    }
    nivelux::apply_window_process_policy();
    QApplication application(argc, argv);
    nivelux::QtDialogs dialogs;
    int status = 0;
    {
        nivelux::App window(dialogs);
        window.show();
        status = application.exec();
    }
    // A restoration may still be running; it is abandoned rather than waited for.
    nivelux::exit_abandoning_jobs(status);
}
