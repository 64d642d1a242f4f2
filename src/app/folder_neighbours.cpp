#include "app/folder_neighbours.h"

#include <QDir>
#include <QSet>
#include <algorithm>
#include <cstdlib>

namespace nivelux {

namespace {

// The run of digits at `at` with its leading zeros dropped, and where it ends.
std::pair<QStringView, qsizetype> digit_run(const QString& text, qsizetype at) {
    qsizetype end = at;
    while (end < text.size() && text[end].isDigit()) {
        ++end;
    }
    qsizetype start = at;
    while (start + 1 < end && text[start] == QLatin1Char('0')) {
        ++start;
    }
    return {QStringView(text).mid(start, end - start), end};
}

// The open dialog's comparison of names: case-blind, runs of digits by their value. The
// collator's numeric mode would do it, but not in every locale Qt may be built with.
int natural_compare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const auto [run_a, end_a] = digit_run(a, i);
            const auto [run_b, end_b] = digit_run(b, j);
            if (run_a.size() != run_b.size()) {
                return run_a.size() < run_b.size() ? -1 : 1;
            }
            if (const int order = run_a.compare(run_b); order != 0) {
                return order;
            }
            i = end_a;
            j = end_b;
            continue;
        }
        if (const int order =
                QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
            order != 0) {
            return order;
        }
        ++i;
        ++j;
    }
    return (i < a.size()) - (j < b.size());
}

// The folder's files that match the filters, and those others that `also_listed` accepts.
QStringList listed_names(const QDir& folder, const std::filesystem::path& folder_path,
                         const QStringList& name_filters, const AlsoListed& also_listed) {
    QStringList names = folder.entryList(name_filters, QDir::Files, QDir::NoSort);
    if (!also_listed) {
        return names;
    }
    const QSet<QString> matched(names.begin(), names.end());
    for (const QString& name : folder.entryList(QDir::Files, QDir::NoSort)) {
        if (!matched.contains(name) && also_listed(folder_path / name.toStdString())) {
            names.append(name);
        }
    }
    return names;
}

}  // namespace

std::vector<std::filesystem::path> files_beyond(const std::filesystem::path& current, int direction,
                                                const QStringList& name_filters,
                                                const AlsoListed& also_listed) {
    const QDir folder(QString::fromStdString(current.parent_path().string()));
    QStringList names = listed_names(folder, current.parent_path(), name_filters, also_listed);
    const QString current_name = QString::fromStdString(current.filename().string());
    if (!names.contains(current_name)) {
        names.append(current_name);
    }
    // Names equal but for case still need one order, or the position would be ambiguous.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = natural_compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    std::vector<std::filesystem::path> files;
    for (qsizetype at = names.indexOf(current_name) + direction; at >= 0 && at < names.size();
         at += direction) {
        files.push_back(current.parent_path() / names[at].toStdString());
    }
    return files;
}

std::optional<std::filesystem::path> neighbour_file(const std::filesystem::path& current, int steps,
                                                    const QStringList& name_filters,
                                                    const AlsoListed& also_listed) {
    if (steps == 0) {
        return std::nullopt;
    }
    const std::vector<std::filesystem::path> files =
        files_beyond(current, steps > 0 ? 1 : -1, name_filters, also_listed);
    const std::size_t distance = static_cast<std::size_t>(std::abs(steps));
    if (distance > files.size()) {
        return std::nullopt;
    }
    return files[distance - 1];
}

}  // namespace nivelux
