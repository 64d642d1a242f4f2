/*
 * Runs Qt's file dialogs and error box for the application. Both file dialogs start in the nearest
 * folder that exists, take their filters in Qt's form and end in one helper that turns a cancel
 * into an empty string.
 */
#include "app/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace nivelux {

namespace {

// "*.*" is the customary "all files" pattern, but Qt's dialog takes it literally and would hide
// every name without a dot; "*" is what the user means by it.
QString qt_patterns(const QString& patterns) {
    return patterns == QStringLiteral("*.*") ? QStringLiteral("*") : patterns;
}

QStringList name_filters(const QList<FileFilter>& filters) {
    QStringList result;
    for (const FileFilter& filter : filters) {
        // "Images" with "*.png *.jpg" becomes "Images (*.png *.jpg)"; Qt reads the patterns from
        // the parentheses.
        result << QStringLiteral("%1 (%2)").arg(filter.name, qt_patterns(filter.patterns));
    }
    return result;
}

QString run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}

}  // namespace

QString nearest_existing_folder(const QString& folder) {
    // Made absolute and clean first, so that each step up drops one real folder: with
    // "/data/photos/old" gone, "/data/photos" is tried next.
    QString candidate = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(candidate).isDir()) {
        const QString parent = QFileInfo(candidate).path();
        // The root is its own parent; without this check the loop would never end there.
        if (parent == candidate) {
            break;
        }
        candidate = parent;
    }
    return candidate;
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& folder,
                             const QList<FileFilter>& filters) {
    QFileDialog dialog(parent, title, nearest_existing_folder(folder));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(name_filters(filters));
    return run(dialog);
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& folder,
                             const QString& initial_name, const QString& default_extension,
                             const QList<FileFilter>& filters) {
    QFileDialog dialog(parent, title, nearest_existing_folder(folder));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user type the name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(name_filters(filters));
    dialog.setDefaultSuffix(default_extension);
    // Joined to the folder the dialog opened in, which may be a parent of the one asked for.
    dialog.selectFile(QDir(dialog.directory()).filePath(initial_name));
    return run(dialog);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& message) {
    // Returns only once the user has closed the box.
    QMessageBox::critical(parent, title, message);
}

}  // namespace nivelux
