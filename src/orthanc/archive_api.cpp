/*
 * Parses what get() returns as JSON, giving the same empty result whichever step fails.
 */
#include "orthanc/archive_api.h"

#include <QJsonDocument>

namespace nivelux::orthanc {

std::optional<QJsonObject> ArchiveApi::get_object(const std::string& uri) const {
    const std::optional<std::string> body = get(uri);
    if (!body) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*body));
    // Malformed text parses to a null document, so it stops here just as an array does.
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

}  // namespace nivelux::orthanc
