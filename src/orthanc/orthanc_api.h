#pragma once

#include <optional>
#include <string>

#include <QJsonObject>

struct _OrthancPluginContext_t;

namespace nivelux::orthanc {

// Orthanc's own REST API and database, as the plugin calls them from any of its threads: each
// answer's body, or nothing when Orthanc answered with an error (an unknown resource among them).
class OrthancApi {
public:
    explicit OrthancApi(_OrthancPluginContext_t* context) : context_(context) {}

    std::optional<std::string> get(const std::string& uri) const;
    std::optional<QJsonObject> get_object(const std::string& uri) const;
    std::optional<std::string> post(const std::string& uri, const std::string& body) const;
    bool put(const std::string& uri, const std::string& body) const;
    bool remove(const std::string& uri) const;

    std::optional<std::string> global_property(int property) const;
    bool set_global_property(int property, const std::string& value) const;

    void log_error(const std::string& message) const;
    void log_warning(const std::string& message) const;
    void log_info(const std::string& message) const;

private:
    _OrthancPluginContext_t* context_;
};

}  // namespace nivelux::orthanc
