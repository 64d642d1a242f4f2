/*
 * Carries REST calls, global properties and log lines to Orthanc through the plugin SDK's C
 * functions, and turns their error codes and the memory they hand over into optionals and bools.
 * get, post and put share one helper that copies the answer and frees Orthanc's buffer. Nothing is
 * kept from one call to the next except the context pointer.
 */
#include "orthanc/orthanc_api.h"

#include <orthanc/OrthancCPlugin.h>

namespace nivelux::orthanc {

namespace {

// Takes the buffer by reference because callers make the SDK call inside the argument list:
// whatever that call writes into the buffer is seen here, in whichever order the arguments are
// evaluated.
std::optional<std::string> taken(OrthancPluginContext* context, OrthancPluginErrorCode code,
                                 OrthancPluginMemoryBuffer& buffer) {
    if (code != OrthancPluginErrorCode_Success) {
        return std::nullopt;
    }
    // Copied with its length, so zero bytes in a body survive, and copied before the free, which
    // ends the buffer's life. An empty body gives an empty string, not nullopt, which is kept for
    // failure.
    std::string body(static_cast<const char*>(buffer.data), buffer.size);
    OrthancPluginFreeMemoryBuffer(context, &buffer);
    return body;
}

}  // namespace

std::optional<std::string> OrthancApi::get(const std::string& uri) const {
    OrthancPluginMemoryBuffer buffer{};
    return taken(context_, OrthancPluginRestApiGet(context_, &buffer, uri.c_str()), buffer);
}

std::optional<std::string> OrthancApi::post(const std::string& uri, const std::string& body) const {
    OrthancPluginMemoryBuffer buffer{};
    return taken(context_,
                 OrthancPluginRestApiPost(context_, &buffer, uri.c_str(), body.data(),
                                          static_cast<uint32_t>(body.size())),
                 buffer);
}

bool OrthancApi::put(const std::string& uri, const std::string& body) const {
    OrthancPluginMemoryBuffer buffer{};
    return taken(context_,
                 OrthancPluginRestApiPut(context_, &buffer, uri.c_str(), body.data(),
                                         static_cast<uint32_t>(body.size())),
                 buffer)
        .has_value();
}

bool OrthancApi::remove(const std::string& uri) const {
    return OrthancPluginRestApiDelete(context_, uri.c_str()) == OrthancPluginErrorCode_Success;
}

std::optional<std::string> OrthancApi::global_property(int property) const {
    char* value = OrthancPluginGetGlobalProperty(context_, property, "");
    if (value == nullptr) {
        return std::nullopt;
    }
    // The SDK's text has to go back through OrthancPluginFreeString, so it is copied first and the
    // copy is what callers own.
    std::string result(value);
    OrthancPluginFreeString(context_, value);
    // Empty text counts as no value, so callers can't tell a property stored empty from one that
    // couldn't be read.
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

bool OrthancApi::set_global_property(int property, const std::string& value) const {
    return OrthancPluginSetGlobalProperty(context_, property, value.c_str()) ==
           OrthancPluginErrorCode_Success;
}

void OrthancApi::log_error(const std::string& message) const {
    OrthancPluginLogError(context_, ("Nivelux: " + message).c_str());
}

void OrthancApi::log_warning(const std::string& message) const {
    OrthancPluginLogWarning(context_, ("Nivelux: " + message).c_str());
}

void OrthancApi::log_info(const std::string& message) const {
    OrthancPluginLogInfo(context_, ("Nivelux: " + message).c_str());
}

}  // namespace nivelux::orthanc
