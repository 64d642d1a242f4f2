#include "jobs/run_job.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <system_error>
#include <thread>

namespace nivelux {

void run_job(QObject* receiver, std::shared_ptr<JobTurns::Place> place,
             std::function<Completion()> work, Completion on_failure) {
    // Read only on the user-interface thread; the worker merely carries it along.
    QPointer<QObject> guard(receiver);
    std::thread worker;
    try {
        worker = std::thread([guard, place, work = std::move(work), on_failure] {
            Completion completion;
            try {
                if (place) {
                    place->wait();
                }
                completion = work();
            } catch (...) {
                completion = on_failure;
            }
            // Posted to the application object, which outlives every window: posting to the
            // receiver itself would race with its destruction.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, completion = std::move(completion)] {
                    if (guard) {
                        completion();
                    }
                },
                Qt::QueuedConnection);
            if (place) {
                place->leave();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the job fails as if it had run, and the window says so.
        QMetaObject::invokeMethod(
            receiver, [on_failure] { on_failure(); }, Qt::QueuedConnection);
        return;
    }
    worker.detach();
}

}  // namespace nivelux
