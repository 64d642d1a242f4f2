#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <system_error>

namespace nivelux {

namespace {

namespace fs = std::filesystem;

WindowCommandLine refuse(const QString& reason) {
    WindowCommandLine line;
    line.action = WindowCommandLine::Action::refuse;
    line.text = reason.toStdString();
    return line;
}

WindowCommandLine print_and_exit(const QString& text) {
    WindowCommandLine line;
    line.action = WindowCommandLine::Action::print_and_exit;
    line.text = text.toStdString();
    return line;
}

// Help and version are declared here rather than with addHelpOption(), which also offers
// --help-all for Qt's own options: those are only known once the window's application exists.
void add_options(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Enhances photographs of the eye fundus in a window: a frequency-domain inverse filter\n"
        "restores the photo at once, tuned with the p, q and K sliders, and a lightness CLAHE\n"
        "raises its local contrast. FILE, if given, is opened as Upload would open it.");
    parser.addOptions({
        {{"h", "help"}, "Display this help and exit."},
        {{"v", "version"}, "Output version information and exit."},
    });
    parser.addPositionalArgument("FILE",
                                 "The photo to open: JPEG, PNG, BMP, TIFF, a DICOM instance or "
                                 "anything else OpenCV decodes.",
                                 "[FILE]");
}

// The usage line names the program as it was started, without its folder, whether or not an
// application object exists yet (Qt writes a placeholder when none does).
QString help_text(const QCommandLineParser& parser, const QStringList& arguments) {
    QString name = QFileInfo(arguments.value(0)).fileName();
    if (name.isEmpty()) {
        name = QStringLiteral("nivelux");
    }
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: %1 [options] [FILE]").arg(name));
    return text;
}

// The open dialog starts in the photo's folder afterwards, which a bare name would leave empty.
fs::path absolute_path(const QString& argument) {
    const fs::path path(argument.toStdString());
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

WindowCommandLine parse_window_command_line(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    add_options(parser);
    if (!parser.parse(arguments)) {
        return refuse(parser.errorText());
    }
    if (parser.isSet("help")) {
        return print_and_exit(help_text(parser, arguments));
    }
    if (parser.isSet("version")) {
        return print_and_exit(QStringLiteral("nivelux %1\n").arg(version));
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        return refuse(QStringLiteral("one FILE at most, not %1").arg(files.size()));
    }
    WindowCommandLine line;
    if (files.size() == 1) {
        if (files[0].isEmpty()) {
            return refuse(QStringLiteral("the FILE name is empty"));
        }
        line.file = absolute_path(files[0]);
    }
    return line;
}

QStringList raw_arguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

}  // namespace nivelux
