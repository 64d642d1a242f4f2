#pragma once

#include "app/dialogs.h"

namespace nivelux {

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
