#pragma once

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

namespace nivelux {

// nivelux-batch run as a user runs it, by a test that defines NIVELUX_BATCH_PATH.

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Waits for the program to end, generously for a loaded machine.
inline Outcome run_batch(
    const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NIVELUX_BATCH_PATH), arguments);
    EXPECT_TRUE(process.waitForFinished(300000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

inline QString q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace nivelux
