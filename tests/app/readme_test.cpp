// What the README promises a newcomer holds: it opens with the two commands, names files that
// exist and the programs where the build puts them, and shows a picture of the window that the
// project's script makes.
#include <gtest/gtest.h>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = NIVELUX_SOURCE_DIR;
const fs::path kBuild = NIVELUX_BUILD_DIR;

QString read_text(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path;
    return QString::fromUtf8(file.readAll());
}

// A program's path as a newcomer types it from the source folder, as the README gives it.
std::string as_typed(const fs::path& program) {
    return "build/" + fs::relative(program, kBuild).string();
}

TEST(Readme, OpensWithTheTwoCommands) {
    const QStringList lines = read_text(kSource / "README.md").split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("```sh"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("bash scripts/run.sh ")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("bash scripts/test.sh ")))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("```"));
    EXPECT_EQ(read_text(kSource / ".ci" / "run").trimmed().split(QLatin1Char('\n')).last(),
              QStringLiteral("exec bash scripts/test.sh"));
}

TEST(Readme, NamesTheProgramsWhereTheBuildPutsThem) {
    const QString readme = read_text(kSource / "README.md");
    for (const char* program : {NIVELUX_PATH, NIVELUX_BATCH_PATH}) {
        const std::string typed = as_typed(program);
        SCOPED_TRACE(typed);
        EXPECT_TRUE(readme.contains(QString::fromStdString("`" + typed + "`")));
    }
    // The window that scripts/run.sh starts is the program the README names.
    EXPECT_TRUE(read_text(kSource / "scripts" / "run.sh")
                    .contains(QString::fromStdString("exec ./" + as_typed(NIVELUX_PATH))));
}

TEST(Readme, EveryFileItNamesExists) {
    const QString readme = read_text(kSource / "README.md");
    // Paths in the source or build tree, in backquotes or as a link's or picture's target.
    const QRegularExpression named(QStringLiteral(
        R"((?:`|\]\()(?:\./)?((?:scripts|docs|data|src|tests|bench|fuzz)/[^`)\s]*)(?:`|\)))"));
    int found = 0;
    for (auto it = named.globalMatch(readme); it.hasNext();) {
        const std::string path = it.next().captured(1).toStdString();
        // A source file, or a file the build makes (every build: the sanitizer builds have no
        // benchmarks, so the README names those by their source).
        EXPECT_TRUE(fs::exists(kSource / path) || fs::exists(kBuild / path)) << path;
        ++found;
    }
    EXPECT_GT(found, 0);
    EXPECT_TRUE(readme.contains(QStringLiteral("](docs/window.png)")));
}

// The picture scripts/screenshot.sh makes shows the window on the fundus photo, as the one in
// the README, made by the same script, does.
TEST(ScreenshotScript, MakesThePictureOfTheWindowOnAFundusPhoto) {
    const TempFolder folder;
    const fs::path out = folder / "window.png";
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NIVELUX_WINDOW_SCREENSHOT", QStringLiteral(NIVELUX_SCREENSHOT_PATH));
    script.setProcessEnvironment(environment);
    script.start("bash", {QString::fromStdString((kSource / "scripts" / "screenshot.sh").string()),
                          QString::fromStdString(out.string())});
    ASSERT_TRUE(script.waitForFinished(300000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();

    const QImage made(QString::fromStdString(out.string()));
    const QImage committed(QString::fromStdString((kSource / "docs" / "window.png").string()));
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made.size(), committed.size());
    // The photo's orange field fills the middle of the view; the window's grey frames it.
    int orange = 0;
    const QRect middle(made.width() * 2 / 5, made.height() * 2 / 5, made.width() / 5,
                       made.height() / 5);
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QColor c = made.pixelColor(x, y);
            orange += c.red() > 120 && c.red() > c.green() + 40 && c.green() > c.blue() ? 1 : 0;
        }
    }
    EXPECT_GT(orange, middle.width() * middle.height() / 2);
    const QColor corner = made.pixelColor(2, 2);
    EXPECT_EQ(corner.red(), corner.green());
    EXPECT_EQ(corner.green(), corner.blue());
}

}  // namespace
}  // namespace nivelux
