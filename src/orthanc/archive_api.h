#pragma once

#include <optional>
#include <string>

#include <QJsonObject>

namespace nivelux::orthanc {

// What the enhancer asks of the archive, from any of its threads: the REST API's answers (each
// answer's body, or nothing when the archive answered with an error, an unknown resource among
// them), its global properties and its log. Orthanc is the one archive of the plugin; the tests
// drive the enhancer's threads against one of their own.
class ArchiveApi {
public:
    virtual ~ArchiveApi() = default;

    virtual std::optional<std::string> get(const std::string& uri) const = 0;
    virtual std::optional<std::string> post(const std::string& uri,
                                            const std::string& body) const = 0;
    virtual bool put(const std::string& uri, const std::string& body) const = 0;
    virtual bool remove(const std::string& uri) const = 0;

    virtual std::optional<std::string> global_property(int property) const = 0;
    virtual bool set_global_property(int property, const std::string& value) const = 0;

    virtual void log_error(const std::string& message) const = 0;
    virtual void log_warning(const std::string& message) const = 0;
    virtual void log_info(const std::string& message) const = 0;

    // get()'s answer when it is a JSON object.
    std::optional<QJsonObject> get_object(const std::string& uri) const;
};

}  // namespace nivelux::orthanc
