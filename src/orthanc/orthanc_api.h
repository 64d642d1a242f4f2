/*
 * Lets code written against ArchiveApi work on a running Orthanc: get and post hand back the
 * answer's body, or nullopt when the call fails, while put and remove tell only whether it
 * succeeded.
 */
#pragma once

#include <optional>
#include <string>

#include "orthanc/archive_api.h"

struct _OrthancPluginContext_t;

namespace nivelux::orthanc {

// Orthanc's own REST API and database, through the plugin SDK.
class OrthancApi final : public ArchiveApi {
public:
    explicit OrthancApi(_OrthancPluginContext_t* context) : context_(context) {}

    std::optional<std::string> get(const std::string& uri) const override;
    std::optional<std::string> post(const std::string& uri, const std::string& body) const override;
    bool put(const std::string& uri, const std::string& body) const override;
    bool remove(const std::string& uri) const override;

    std::optional<std::string> global_property(int property) const override;
    bool set_global_property(int property, const std::string& value) const override;

    void log_error(const std::string& message) const override;
    void log_warning(const std::string& message) const override;
    void log_info(const std::string& message) const override;

private:
    // Borrowed, never freed here: the context must outlive this object, and several objects may
    // share one.
    _OrthancPluginContext_t* context_;
};

}  // namespace nivelux::orthanc
