// The program's command line, driven as a process: what it answers before any window exists.
#include <gtest/gtest.h>
#include <QProcess>

#include <string>

namespace nivelux {
namespace {

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the program with nothing of this environment, as where no graphical session exists,
// or with only `environment` (NAME=value entries).
Outcome run_nivelux(const QStringList& arguments, const QStringList& environment = {}) {
    QProcess process;
    process.start(QStringLiteral("env"), QStringList{"-i"} + environment +
                                             QStringList{QStringLiteral(NIVELUX_PATH)} + arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(NiveluxProgram, HelpAndVersionNeedNoDisplay) {
    const Outcome help = run_nivelux({"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: nivelux [options] [FILE]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Outcome version = run_nivelux({"--version"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, std::string("nivelux ") + NIVELUX_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(NiveluxProgram, AWrongCommandLineIsRefusedWithStatusTwoWithOrWithoutADisplay) {
    struct Refusal {
        QStringList arguments;
        std::string reason;
    };
    const Refusal refusals[] = {
        {{"a.jpg", "b.jpg"}, "one FILE at most, not 2"},
        {{"--sharpen"}, "Unknown option 'sharpen'"},
    };
    for (const QStringList& environment :
         {QStringList{}, QStringList{"QT_QPA_PLATFORM=offscreen"}}) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(environment.join(' ').toStdString() + " " +
                         refusal.arguments.join(' ').toStdString());
            const Outcome run = run_nivelux(refusal.arguments, environment);
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.out, "");
            // Qt may warn about the bare environment first.
            EXPECT_NE(run.err.find("nivelux: " + refusal.reason), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("Try 'nivelux --help'"), std::string::npos) << run.err;
        }
    }
}

// Qt's own options are taken out before the command line is judged.
TEST(NiveluxProgram, QtsOwnOptionsAreNotRefused) {
    const Outcome run =
        run_nivelux({"-style", "fusion", "--version"}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string("nivelux ") + NIVELUX_VERSION + "\n");
}

}  // namespace
}  // namespace nivelux
