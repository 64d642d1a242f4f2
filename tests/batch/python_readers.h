#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nivelux {

// Readers of what the batch program writes that are independent of its own: Debian's Python,
// with its csv module for manifests (and pydicom for DICOM outputs, in the tests that need it).

// What a Python script prints, given `arguments` as its sys.argv[1:].
inline QByteArray python_output(const char* script, const QStringList& arguments) {
    QProcess python;
    python.start("/usr/bin/python3", QStringList{"-c", script} + arguments);
    EXPECT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput();
}

inline QByteArray python_output(const char* script, const std::filesystem::path& path) {
    return python_output(script, QStringList{QString::fromStdString(path.string())});
}

using Row = std::map<std::string, std::string>;

// A manifest's rows as Python's csv module reads them, by column.
inline std::vector<Row> read_csv(const std::filesystem::path& path) {
    const QByteArray json = python_output(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    json.dump(list(csv.DictReader(f)), sys.stdout)\n",
        path);
    std::vector<Row> rows;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) {
        Row row;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            row[it.key().toStdString()] = it.value().toString().toStdString();
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace nivelux
