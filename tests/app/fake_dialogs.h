/*
 * Stands in for the dialogs behind the Dialogs interface, so that a test can drive code that asks
 * for files without a person answering. A test fills the answer queues beforehand; each open or
 * save request is recorded first and then takes the front answer of its own queue. Errors are only
 * recorded.
 */
#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "app/dialogs.h"

namespace nivelux {

// Answers the window's dialogs from queues (an empty queue cancels) and records what was asked.
class FakeDialogs : public Dialogs {
public:
    // One record serves both kinds of request; an open leaves initial_name and default_extension
    // empty. The braced lists below depend on this field order.
    struct FileDialog {
        QString title;
        QString folder;
        QString initial_name;
        QString default_extension;
        QList<FileFilter> filters;
    };
    struct Error {
        QString title;
        QString message;
    };

    QString open_file(QWidget*, const QString& title, const QString& folder,
                      const QList<FileFilter>& filters) override {
        opened.push_back({title, folder, QString(), QString(), filters});
        return next(open_answers);
    }

    QString save_file(QWidget*, const QString& title, const QString& folder,
                      const QString& initial_name, const QString& default_extension,
                      const QList<FileFilter>& filters) override {
        saved.push_back({title, folder, initial_name, default_extension, filters});
        return next(save_answers);
    }

    void show_error(QWidget*, const QString& title, const QString& message) override {
        errors.push_back({title, message});
    }

    std::deque<QString> open_answers;
    std::deque<QString> save_answers;

    std::vector<FileDialog> opened;
    std::vector<FileDialog> saved;
    std::vector<Error> errors;

private:
    static QString next(std::deque<QString>& answers) {
        if (answers.empty()) {
            return {};
        }
        // Copied before the pop, because front() gives a reference to the element that pop_front()
        // destroys.
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace nivelux
