#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace nivelux {

struct WindowCommandLine {
    enum class Action { run, print_and_exit, refuse };
    Action action = Action::run;
    // The photo to open once the window is up, made absolute so that the open dialog's folder
    // remembered from it is a real one.
    std::optional<std::filesystem::path> file;
    std::string text;  // help or version text, or the reason for refusing
};

// Reads the window's command line (program name first): `nivelux [FILE]`, --help, --version.
// Whether FILE is a readable photo is left to the window, which says so in its error box.
WindowCommandLine parse_window_command_line(const QStringList& arguments, const QString& version);

// The arguments as the system handed them, for reading the command line before any
// QCoreApplication exists.
QStringList raw_arguments(int argc, const char* const* argv);

}  // namespace nivelux
