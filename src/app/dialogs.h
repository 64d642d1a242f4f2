#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace nivelux {

// One entry of a file dialog's type list, e.g. {"Imágenes", "*.jpg *.png *.bmp *.tif"}.
struct FileFilter {
    QString name;
    QString patterns;  // separated by spaces

    bool operator==(const FileFilter&) const = default;
};

// The modal dialogs the main window asks the user through. The window talks to this interface
// only, so that tests can answer the dialogs and check what was asked.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Returns the chosen path, or an empty string when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& folder,
                              const QList<FileFilter>& filters) = 0;

    // `default_extension` (without its dot, may be empty) is appended when the user types a
    // name without one. Returns the chosen path, or an empty string when the user cancels.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& folder,
                              const QString& initial_name, const QString& default_extension,
                              const QList<FileFilter>& filters) = 0;

    virtual void show_error(QWidget* parent, const QString& title, const QString& message) = 0;
};

}  // namespace nivelux
