/*
 * Draws a fresh random identifier and the current UTC time at each call, so one run should call it
 * once and reuse the result.
 */
#include "batch/run_identity.h"

#include <QDateTime>
#include <QUuid>

namespace nivelux {

RunIdentity new_run_identity(const std::string& version) {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
            QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(), version};
}

}  // namespace nivelux
