/*
 * Turns the argument list into a CommandLine: options to run with, a text to print before exiting,
 * or a refusal with its reason. Each option has a reader that returns an empty string when the
 * option is absent or accepted and a message otherwise, and hands its value over through a
 * reference. parse_command_line declares the options, deals with help, version, repeats and
 * conflicts, then calls the readers in a fixed order, because the title readers write into the
 * peer that the --send reader makes. Paths are only looked at here; nothing is created on disk.
 */
#include "batch/batch_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "batch/walked_extensions.h"
#include "enhance/usable_cores.h"
#include "pipeline/settings_grid.h"
#include "system/error_text.h"
#include "system/special_file.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// Bounds a typed --jobs only; the default taken from the cores has a lower cap of its own, in
// read_jobs.
constexpr int MAX_JOBS = 256;

// Builds a fresh CommandLine, so options read before the problem was found are dropped and the
// caller gets only the action and the reason.
CommandLine refuse(const QString& reason) {
    CommandLine line;
    line.action = CommandLine::Action::refuse;
    line.text = reason.toStdString();
    return line;
}

std::optional<double> to_number(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Leaves `value` as it was when the option is absent or refused, so the default already in the
// options stands.
QString read_in_range(const QCommandLineParser& parser, const ParameterRange& range,
                      double& value) {
    if (!parser.isSet(range.name)) {
        return {};
    }
    const QString text = parser.value(range.name);
    const std::optional<double> number = to_number(text);
    // Text that is no number goes in as NaN, which place_on_grid must not report as lying on the
    // grid: `*number` is read further down without another check.
    const GridPlace place = place_on_grid(range, number.value_or(NAN));
    if (place.kind == GridPlace::Kind::outside) {
        // The typed text is filled in last, since a "%2" inside it would otherwise be taken for a
        // marker by the arg calls that follow.
        return QStringLiteral("--%1 must be a number from %2 to %3, not '%4'")
            .arg(range.name)
            .arg(range.from, 0, 'f', 2)
            .arg(range.to, 0, 'f', 2)
            .arg(text);
    }
    if (place.kind == GridPlace::Kind::between) {
        // The slider moves in whole steps; name the two values either side of the one typed.
        return QStringLiteral("--%1 %2 is not a value the window offers; the nearest are %3 and %4")
            .arg(range.name, text)
            .arg(place.below, 0, 'f', 2)
            .arg(place.above, 0, 'f', 2);
    }
    value = *number;
    return {};
}

// "0.5, 1.0, ... or 3.0" style lists of the clips, as the window's buttons show them.
QString clip_list(const QString& last_separator = QStringLiteral(", ")) {
    QString list;
    for (std::size_t i = 0; i < CLAHE_CLIPS.size(); ++i) {
        if (i > 0) {
            // The caller's separator goes only before the last clip. A single clip would get none,
            // as the first entry never has one in front.
            list += i + 1 == CLAHE_CLIPS.size() ? last_separator : QStringLiteral(", ");
        }
        list += QString::number(CLAHE_CLIPS[i], 'f', 1);
    }
    return list;
}

// Absent, the option leaves `clip` untouched. Given, it must match a clip the window offers; no
// nearest value is proposed, the message lists them all instead.
QString read_clahe(const QCommandLineParser& parser, std::optional<double>& clip) {
    if (!parser.isSet("clahe")) {
        return {};
    }
    const QString text = parser.value("clahe");
    const std::optional<double> number = to_number(text);
    const std::optional<double> named = number ? clahe_clip_named(*number) : std::nullopt;
    if (!named) {
        return QStringLiteral("--clahe must be one of %1, not '%2'").arg(clip_list(), text);
    }
    // Takes the value clahe_clip_named returned rather than the number typed.
    clip = *named;
    return {};
}

// Unlike the other readers, this one writes its result even when the option is absent: the default
// is the usable cores, held between 1 and 64. On 96 cores the default is 64, while a typed --jobs
// 96 is taken as it stands.
QString read_jobs(const QCommandLineParser& parser, int& jobs) {
    jobs = std::clamp(usable_cores(), 1, 64);
    if (!parser.isSet("jobs")) {
        return {};
    }
    bool ok = false;
    const int value = parser.value("jobs").toInt(&ok);
    // `ok` is false for an empty text, for "4.5" and for a number too large for an int, so none of
    // them is cut down to something usable.
    if (!ok || value < 1 || value > MAX_JOBS) {
        return QStringLiteral("--jobs must be a whole number from 1 to %1, not '%2'")
            .arg(MAX_JOBS)
            .arg(parser.value("jobs"));
    }
    jobs = value;
    return {};
}

QString read_output_dir(const QCommandLineParser& parser, std::optional<fs::path>& output_dir) {
    if (!parser.isSet("output-dir")) {
        return {};
    }
    const QString text = parser.value("output-dir");
    const fs::path path(text.toStdString());
    std::error_code error;
    // A folder that is not there yet is made once the whole command line is accepted.
    if (text.isEmpty()) {
        return QStringLiteral("--output-dir must name a folder");
    }
    // Both calls follow links, so a link to a folder is accepted. With the error argument they
    // return false instead of throwing when the path cannot be examined, and then nothing is
    // refused at this point.
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
        return QStringLiteral("--output-dir '%1' is a file, not a folder").arg(text);
    }
    output_dir = path;
    return {};
}

// "K/N": share K (counted from 0, as job arrays number their tasks) of N.
QString read_shard(const QCommandLineParser& parser, std::optional<Shard>& shard) {
    if (!parser.isSet("shard")) {
        return {};
    }
    const QString text = parser.value("shard");
    const QStringList parts = text.split('/');
    bool index_ok = false;
    bool count_ok = false;
    // The parts are read only when there are exactly two; otherwise both flags stay false and the
    // text is refused below. "1/" does split in two, but its empty second part is no number.
    const int index = parts.size() == 2 ? parts[0].toInt(&index_ok) : 0;
    const int count = parts.size() == 2 ? parts[1].toInt(&count_ok) : 0;
    // K counts from 0, so of four shares "0/4" to "3/4" are accepted and "4/4" is refused.
    if (!index_ok || !count_ok || count < 1 || index < 0 || index >= count) {
        return QStringLiteral("--shard must be K/N with 0 <= K < N, not '%1'").arg(text);
    }
    shard = Shard{index, count};
    return {};
}

QString read_manifest(const QCommandLineParser& parser, std::optional<fs::path>& manifest) {
    if (!parser.isSet("manifest")) {
        return {};
    }
    const fs::path path(parser.value("manifest").toStdString());
    std::error_code error;
    // Asked before the folder checks, so that the message can name what kind of thing the path is.
    if (const std::string kind = special_file_kind(path); !kind.empty()) {
        return QStringLiteral("--manifest '%1' is %2, not a file")
            .arg(parser.value("manifest"), QString::fromStdString(kind));
    }
    // An empty path, or one ending in a slash, has no file name. The path is made absolute before
    // its parent is taken because a bare "m.csv" has an empty parent; from /data it becomes
    // /data/m.csv, whose parent /data can be checked. The file itself need not exist yet.
    if (path.filename().empty() || fs::is_directory(path, error) ||
        !fs::is_directory(fs::absolute(path, error).parent_path(), error)) {
        return QStringLiteral("--manifest '%1' must name a file in an existing folder")
            .arg(parser.value("manifest"));
    }
    manifest = path;
    return {};
}

// "HOST:PORT", split at the last colon; the port a whole number an archive can listen on.
QString read_send(const QCommandLineParser& parser, std::optional<DicomPeer>& send) {
    if (!parser.isSet("send")) {
        return {};
    }
    const QString text = parser.value("send");
    // Splitting at the last colon lets the host hold colons of its own: "::1:104" gives host "::1"
    // and port 104.
    const qsizetype colon = text.lastIndexOf(':');
    bool ok = false;
    // No colon (-1) and a colon at the start (0, an empty host) both skip the conversion, which
    // leaves `ok` false and so refuses the text.
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port < 1 || port > 65535) {
        return QStringLiteral("--send must be HOST:PORT with a port from 1 to 65535, not '%1'")
            .arg(text);
    }
    // A new peer carries the default titles and timeout; --aet and --called-aet replace its titles
    // afterwards.
    DicomPeer peer;
    peer.host = text.left(colon).toStdString();
    // The range check above makes this cast lossless: 65535 is the largest value that fits in 16
    // bits.
    peer.port = static_cast<std::uint16_t>(port);
    send = peer;
    return {};
}

// An application entity title: 1 to 16 characters of printable ASCII, no backslash (it separates
// values in DICOM), and not spaces alone, which pad a title and so leave none.
bool is_ae_title(const QString& title) {
    // The length counts spaces at the ends too, as the title is stored untrimmed.
    if (title.isEmpty() || title.size() > 16 || title.trimmed().isEmpty()) {
        return false;
    }
    // 0x20 to 0x7e runs from the space to the tilde, so a space inside a title passes, while tabs,
    // other control characters and accented letters do not.
    return std::all_of(title.begin(), title.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() <= 0x7e && c != '\\';
    });
}

// Serves both title options; `title` points to the DicomPeer member that the accepted text is
// written to.
QString read_ae_title(const QCommandLineParser& parser, const char* name,
                      std::optional<DicomPeer>& send, std::string DicomPeer::*title) {
    if (!parser.isSet(name)) {
        return {};
    }
    const QString text = parser.value(name);
    // The title is kept inside the peer, so read_send has to run first: before it, `send` is empty
    // even when --send was given.
    if (!send) {
        return QStringLiteral("--%1 names a title for --send, which is not given").arg(name);
    }
    if (!is_ae_title(text)) {
        return QStringLiteral(
                   "--%1 must be 1 to 16 printable ASCII characters without a backslash, "
                   "not '%2'")
            .arg(name, text);
    }
    (*send).*title = text.toStdString();
    return {};
}

// Stops at the first argument that fails. Inputs gathered before it do no harm, since the refusal
// is returned in a CommandLine of its own.
QString read_inputs(const QStringList& arguments, std::vector<fs::path>& inputs) {
    if (arguments.isEmpty()) {
        return QStringLiteral("no FILE_OR_FOLDER given");
    }
    for (const QString& argument : arguments) {
        const fs::path path(argument.toStdString());
        struct stat status {};
        // stat follows links, so a link whose target is gone is reported as not existing. Other
        // failures get past this test and are reported below with the system's reason.
        if (argument.isEmpty() || (::stat(path.c_str(), &status) != 0 && errno == ENOENT)) {
            return QStringLiteral("'%1' does not exist").arg(argument);
        }
        // A loop of links, a name too long for the system, a folder that may not be searched.
        if (::stat(path.c_str(), &status) != 0) {
            return QStringLiteral("'%1' cannot be reached: %2")
                .arg(argument, QString::fromStdString(error_text(errno)));
        }
        if (const std::string kind = special_file_kind(path); !kind.empty()) {
            return QStringLiteral("'%1' is %2, not a file")
                .arg(argument, QString::fromStdString(kind));
        }
        // Kept as typed and in the order given; a path named twice is listed twice.
        inputs.push_back(path);
    }
    return {};
}

// Qt wraps the options' descriptions itself but prints the program's description as it is: each
// paragraph is wrapped here to the same width, so that no sentence breaks before the line is full.
constexpr int HELP_WIDTH = 80;

QString wrapped(const QStringList& paragraphs) {
    QStringList lines;
    for (const QString& paragraph : paragraphs) {
        QString line;
        // Runs of spaces count as one, so the joins between string literals in a paragraph cannot
        // widen a gap.
        for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
            // The 1 is the space before the word: a line of 70 takes a word of 9 (80 in all), but
            // a word of 10 would make 81 and starts the next line. A word longer than the width is
            // put whole on a line of its own.
            if (!line.isEmpty() && line.size() + 1 + word.size() > HELP_WIDTH) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // The last line of a paragraph is never closed by the loop, so it is added here; an empty
        // paragraph gives an empty line.
        lines << line;
    }
    return lines.join('\n');
}

// Fixed notation keeps trailing zeros: 0.3 with two decimals reads "0.30".
QString number_text(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// "Restoration exponent p, 0.24 to 0.44 in steps of 0.02 (default 0.34).", in the decimals the
// slider's label shows.
QCommandLineOption parameter_option(const ParameterRange& range, const char* meaning) {
    // Used three times: as the option's name, in its description and, in capitals, as the
    // placeholder for its value in the help.
    const QString name = QString::fromLatin1(range.name);
    return {name,
            QStringLiteral("%1 %2, %3 to %4 in steps of %5 (default %6).")
                .arg(QString::fromLatin1(meaning), name, number_text(range.from, 2),
                     number_text(range.to, 2), number_text(range.step, 2),
                     number_text(range.initial, 2)),
            name.toUpper()};
}

// The readers and repeated_option look options up by the names declared here, so a renamed option
// must be renamed there as well. An option with a third text takes a value; "resume" and "again"
// have none and are plain switches.
void add_options(QCommandLineParser& parser) {
    parser.setApplicationDescription(wrapped({
        "Enhances eye-fundus photographs as the Nivelux window does: restores each file with the "
        "frequency-domain filter, optionally raises its lightness contrast with CLAHE, and saves "
        "the result beside it (or in DIR) under the name the window would propose: \"p\" for "
        "restored, \"c\" for CLAHE, then a counter if the name is taken, in the source's format. "
        "Existing files are never overwritten. Folders are searched, with their subfolders, for " +
            QString::fromStdString(walked_image_extensions_text()) +
            " and .dcm files and other DICOM files.",
        "Values of p, q and K must lie on the sliders' grid: the lowest value plus whole steps, "
        "as given below. Others are refused, naming the two nearest values the window offers.",
        "DICOM files (.dcm, or any other file with the DICM mark, as archives export them "
        "without an extension) are enhanced frame by frame into a derived instance of the same "
        "patient and "
        "study, in a new series, saved as .dcm. With --send, each is stored in the archive as "
        "soon as it is written; a send that fails leaves the file in place, is recorded in the "
        "manifest and makes the exit status 1, and --resume sends it again.",
        "The options -p, -q and -K may also be written --p, --q and --K.",
    }));
    parser.addOptions({
        parameter_option(P_RANGE, "Restoration exponent"),
        parameter_option(Q_RANGE, "Restoration width"),
        parameter_option(K_RANGE, "Regularisation"),
        {"clahe",
         QStringLiteral("Also apply the lightness CLAHE with clip limit CLIP (%1) "
                        "and save that version.")
             .arg(clip_list(QStringLiteral(" or "))),
         "CLIP"},
        {{"o", "output-dir"},
         "Save every output in DIR, below the source's subfolders, and below each folder's own "
         "name when several are given (default: beside its source). DIR is made, with its "
         "parents, if it does not exist.",
         "DIR"},
        {{"j", "jobs"}, "Enhance up to N files at once (default: the cores it may run on).", "N"},
        {"manifest",
         "Record each file's outcome in FILE (default: nivelux-manifest.csv in DIR, or in the "
         "first folder given).",
         "FILE"},
        {"resume",
         "Skip the files that a manifest in the output folder lists as done with the same "
         "settings, if their output still exists; with --send, send those of them that did not "
         "reach the archive."},
        {"again",
         "Enhance the files again, under new names, even when a manifest in the output folder "
         "records that an earlier run enhanced them with the same settings; without it (or "
         "--resume) such a run is refused."},
        {"send",
         "Store each DICOM output in the archive at HOST:PORT with a C-STORE as soon as it is "
         "written.",
         "HOST:PORT"},
        {"aet",
         "Present this program to the archive as TITLE, its calling AE title (default "
         "NIVELUX): 1 to 16 printable ASCII characters, no backslash; with --send.",
         "TITLE"},
        {"called-aet",
         "The archive's own AE title, TITLE, which it checks (default ANY-SCP); with --send.",
         "TITLE"},
        {"shard",
         "Enhance only share K of N (K from 0), the same share on every machine; the N shares "
         "together cover every input once.",
         "K/N"},
    });
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE_OR_FOLDER", "Image files, or folders to search.",
                                 "FILE_OR_FOLDER...");
}

// Qt's usage line names the program by the path it was started by; the help (and the manual
// page made from it) names it as users type it.
QString help_text(const QCommandLineParser& parser, const QString& started_as) {
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    // The space after the path makes sure the whole of it was matched. If the help does not begin
    // this way, it is left as Qt wrote it.
    if (text.startsWith(usage + started_as + ' ')) {
        text.replace(usage.size(), started_as.size(), QCoreApplication::applicationName());
    }
    return text;
}

// A value given twice is as ambiguous as two options that conflict: neither is taken.
QString repeated_option(const QCommandLineParser& parser) {
    // Lists the options that take a value; giving a switch twice changes nothing. A new option
    // with a value belongs here too, as parser.value() would otherwise quietly take the last one
    // given.
    for (const char* name : {"p", "q", "K", "clahe", "output-dir", "jobs", "manifest", "shard",
                             "send", "aet", "called-aet"}) {
        // Values given under either name of an option are gathered together, so "-j 2 --jobs 4"
        // counts as two. The same value given twice is refused as well.
        const QStringList values = parser.values(QString::fromLatin1(name));
        if (values.size() > 1) {
            return QStringLiteral("--%1 is given %2 times (%3); give it once")
                .arg(name)
                .arg(values.size())
                .arg(values.join(QStringLiteral(", ")));
        }
    }
    return {};
}

}  // namespace

// `arguments` must begin with the program's own name, as QCoreApplication::arguments() does: the
// parser skips that entry, and the help text needs it.
CommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    add_options(parser);
    // parse() only reports an error, where process() would print it and exit by itself; the caller
    // thus decides what is printed and with which status.
    if (!parser.parse(arguments)) {
        return refuse(parser.errorText());
    }
    CommandLine line;
    // Help and version come before the checks on values, so "--help --jobs 0" still prints the
    // help. An unknown option has already been refused above.
    if (parser.isSet("help")) {
        line.action = CommandLine::Action::print_and_exit;
        line.text = help_text(parser, arguments.constFirst()).toStdString();
        return line;
    }
    if (parser.isSet("version")) {
        line.action = CommandLine::Action::print_and_exit;
        line.text = (QCoreApplication::applicationName() + " " +
                     QCoreApplication::applicationVersion() + "\n")
                        .toStdString();
        return line;
    }
    if (const QString repeated = repeated_option(parser); !repeated.isEmpty()) {
        return refuse(repeated);
    }
    BatchOptions& options = line.options;
    options.resume = parser.isSet("resume");
    options.again = parser.isSet("again");
    if (options.resume && options.again) {
        return refuse(
            QStringLiteral("--resume and --again cannot be given together: --resume "
                           "finishes an earlier run, --again enhances its files anew"));
    }
    // The entries of a braced list are evaluated from left to right, and all of them before the
    // loop starts. So read_send has filled the peer before the titles are read, and the first
    // message in this order is the one reported: with a malformed --send and an --aet, both
    // readers object, but the user sees the complaint about --send.
    for (const QString& problem : {
             read_in_range(parser, P_RANGE, options.enhance.p),
             read_in_range(parser, Q_RANGE, options.enhance.q),
             read_in_range(parser, K_RANGE, options.enhance.K),
             read_clahe(parser, options.enhance.clahe_clip),
             read_jobs(parser, options.jobs),
             read_output_dir(parser, options.output_dir),
             read_manifest(parser, options.manifest),
             read_shard(parser, options.shard),
             read_send(parser, options.send),
             read_ae_title(parser, "aet", options.send, &DicomPeer::calling_aet),
             read_ae_title(parser, "called-aet", options.send, &DicomPeer::called_aet),
             read_inputs(parser.positionalArguments(), options.inputs),
         }) {
        if (!problem.isEmpty()) {
            return refuse(problem);
        }
    }
    return line;
}

}  // namespace nivelux
