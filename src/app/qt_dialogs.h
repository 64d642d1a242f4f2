#pragma once

#include "app/dialogs.h"

namespace nivelux {

// The folder a file dialog opens in: `folder` itself, or, when it no longer exists (a default
// Desktop that was never made, a folder removed since), its nearest existing parent.
QString nearest_existing_folder(const QString& folder);

// The dialogs of the running program: Qt's standard file dialogs and message box.
class QtDialogs : public Dialogs {
public:
    QString open_file(QWidget* parent, const QString& title, const QString& folder,
                      const QList<FileFilter>& filters) override;
    QString save_file(QWidget* parent, const QString& title, const QString& folder,
                      const QString& initial_name, const QString& default_extension,
                      const QList<FileFilter>& filters) override;
    void show_error(QWidget* parent, const QString& title, const QString& message) override;
};

}  // namespace nivelux
