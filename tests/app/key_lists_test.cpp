// The keys the README's table and the man page list are the keys the window installs, no more
// and no fewer.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "app/app.h"
#include "app/fake_dialogs.h"
#include "app/shortcuts.h"

namespace nivelux {
namespace {

// What the documents list beside the keys: mouse actions.
const QSet<QString> kMouse = {QStringLiteral("wheel"), QStringLiteral("left drag"),
                              QStringLiteral("right button"),
                              QStringLiteral("or drop a file on the window")};

QStringList read_lines(const QString& name) {
    QFile file(QStringLiteral(NIVELUX_SOURCE_DIR "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// "wheel, Ctrl++ / Ctrl+-" names the keys Ctrl++ and Ctrl+-.
QStringList keys_in(const QString& entry) {
    QStringList keys;
    for (const QString& part : entry.split(QStringLiteral(", "))) {
        for (const QString& key : part.split(QStringLiteral(" / "))) {
            if (!kMouse.contains(key.trimmed())) {
                keys << key.trimmed();
            }
        }
    }
    return keys;
}

// The first column of the table whose header is "| Key or mouse | Does |".
QStringList readme_keys() {
    QStringList keys;
    bool in_table = false;
    for (const QString& line : read_lines(QStringLiteral("README.md"))) {
        if (line.startsWith(QStringLiteral("| Key or mouse |"))) {
            in_table = true;
            continue;
        }
        if (!in_table || line.startsWith(QStringLiteral("|---"))) {
            continue;
        }
        if (!line.startsWith(QLatin1Char('|'))) {
            break;
        }
        keys << keys_in(line.section(QLatin1Char('|'), 1, 1).trimmed());
    }
    return keys;
}

// A roff request's arguments as they print: `.B left drag` reads "left drag", and the
// alternating fonts of `.BR "wheel" ", " Ctrl+\-` join their arguments: "wheel, Ctrl+-".
QString roff_text(const QString& request) {
    static const QRegularExpression argument(QStringLiteral(R"rx("([^"]*)"|(\S+))rx"));
    QStringList arguments;
    auto it = argument.globalMatch(request);
    const QString macro = it.next().captured(0);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        arguments << (match.captured(1).isNull() ? match.captured(2) : match.captured(1));
    }
    const bool one_font = macro == QStringLiteral(".B") || macro == QStringLiteral(".I");
    return arguments.join(one_font ? QStringLiteral(" ") : QString())
        .replace(QStringLiteral("\\-"), QStringLiteral("-"));
}

// The tags of the .TP entries under ".SH KEYS".
QStringList man_page_keys() {
    QStringList keys;
    bool in_keys = false;
    bool tag_next = false;
    for (const QString& line : read_lines(QStringLiteral("data/nivelux.1"))) {
        if (line.startsWith(QStringLiteral(".SH"))) {
            in_keys = line == QStringLiteral(".SH KEYS");
            continue;
        }
        if (!in_keys) {
            continue;
        }
        if (tag_next) {
            keys << keys_in(roff_text(line));
        }
        tag_next = line == QStringLiteral(".TP");
    }
    return keys;
}

QStringList table_keys() {
    QStringList keys;
    for (const WindowKey& key : window_keys()) {
        keys << QString::fromLatin1(key.name);
    }
    return keys;
}

TEST(KeyLists, TheReadmeAndTheManPageListTheWindowsKeys) {
    const QStringList table = table_keys();
    const struct {
        const char* document;
        QStringList keys;
    } documents[] = {{"README.md", readme_keys()}, {"data/nivelux.1", man_page_keys()}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.document);
        EXPECT_FALSE(d.keys.isEmpty());
        // Sorted rather than as sets, so that a key listed twice shows too.
        QStringList sorted_document = d.keys;
        QStringList sorted_table = table;
        sorted_document.sort();
        sorted_table.sort();
        EXPECT_EQ(sorted_document.join(QStringLiteral(" | ")).toStdString(),
                  sorted_table.join(QStringLiteral(" | ")).toStdString());
    }
}

TEST(KeyLists, TheWindowInstallsEveryKeyOfTheTableAndNoOther) {
    FakeDialogs dialogs;
    App app(dialogs);
    QList<QList<QKeySequence>> installed;
    for (const QAction* action : app.actions()) {
        installed << action->shortcuts();
    }
    QList<QList<QKeySequence>> table;
    for (const WindowKey& key : window_keys()) {
        table << key.keys;
        // The name the documents give is the key's own, where Qt's names agree with them.
        const QKeySequence named = QKeySequence::fromString(QString::fromLatin1(key.name));
        if (!named.isEmpty() && named[0].key() != Qt::Key_unknown) {
            EXPECT_EQ(named, key.keys.front()) << key.name;
        }
    }
    EXPECT_EQ(installed, table);
}

}  // namespace
}  // namespace nivelux
