// The Orthanc plugin libNivelux.so: bindings alone between Orthanc's plugin SDK and the
// ArchiveEnhancer, which does the work on threads of its own. Orthanc calls a plugin through C
// functions without a user pointer, so the one enhancer of the loaded plugin is held here.

#include <orthanc/OrthancCPlugin.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <QJsonDocument>

#include "enhance/fft_wisdom_file.h"
#include "enhance/usable_cores.h"
#include "orthanc/archive_enhancer.h"
#include "orthanc/orthanc_api.h"
#include "orthanc/plugin_configuration.h"

namespace {

namespace fs = std::filesystem;
using nivelux::orthanc::ArchiveEnhancer;
using nivelux::orthanc::OrthancApi;
using nivelux::orthanc::RouteAnswer;

struct LoadedPlugin {
    OrthancPluginContext* context = nullptr;
    fs::path work_folder;
    std::unique_ptr<ArchiveEnhancer> enhancer;
};

LoadedPlugin& loaded() {
    static LoadedPlugin plugin;
    return plugin;
}

void answer(OrthancPluginRestOutput* output, const RouteAnswer& reply) {
    const std::string body = QJsonDocument(reply.body).toJson().toStdString();
    OrthancPluginContext* const context = loaded().context;
    if (reply.status == 200) {
        OrthancPluginAnswerBuffer(context, output, body.data(), static_cast<uint32_t>(body.size()),
                                  "application/json");
    } else {
        OrthancPluginSendHttpStatus(context, output, static_cast<uint16_t>(reply.status),
                                    body.data(), static_cast<uint32_t>(body.size()));
    }
}

OrthancPluginErrorCode on_instances_route(OrthancPluginRestOutput* output, const char*,
                                          const OrthancPluginHttpRequest* request) {
    if (request->method != OrthancPluginHttpMethod_Post) {
        OrthancPluginSendMethodNotAllowed(loaded().context, output, "POST");
        return OrthancPluginErrorCode_Success;
    }
    const std::string body(static_cast<const char*>(request->body), request->bodySize);
    answer(output, loaded().enhancer->derive_on_demand(request->groups[0], body));
    return OrthancPluginErrorCode_Success;
}

OrthancPluginErrorCode on_status_route(OrthancPluginRestOutput* output, const char*,
                                       const OrthancPluginHttpRequest* request) {
    if (request->method != OrthancPluginHttpMethod_Get) {
        OrthancPluginSendMethodNotAllowed(loaded().context, output, "GET");
        return OrthancPluginErrorCode_Success;
    }
    answer(output, RouteAnswer{200, loaded().enhancer->status()});
    return OrthancPluginErrorCode_Success;
}

// Called on a thread of Orthanc's own, never the one that stores instances; nothing here waits
// but the stop.
OrthancPluginErrorCode on_change(OrthancPluginChangeType change, OrthancPluginResourceType,
                                 const char*) {
    ArchiveEnhancer& enhancer = *loaded().enhancer;
    switch (change) {
        case OrthancPluginChangeType_OrthancStarted:
            enhancer.start();
            break;
        case OrthancPluginChangeType_OrthancStopped:
            enhancer.stop();
            break;
        case OrthancPluginChangeType_NewInstance:
            enhancer.wake();
            break;
        default:
            break;
    }
    return OrthancPluginErrorCode_Success;
}

// Orthanc's storage callback: notes the time alone, and only for instances from outside, not for
// the plugin's own derived ones.
OrthancPluginErrorCode on_stored(const OrthancPluginDicomInstance* instance, const char*) {
    if (OrthancPluginGetInstanceOrigin(loaded().context, instance) !=
        OrthancPluginInstanceOrigin_Plugin) {
        loaded().enhancer->note_arrival();
    }
    return OrthancPluginErrorCode_Success;
}

std::string orthanc_configuration(OrthancPluginContext* context) {
    char* text = OrthancPluginGetConfiguration(context);
    if (text == nullptr) {
        return {};
    }
    std::string configuration(text);
    OrthancPluginFreeString(context, text);
    return configuration;
}

constexpr const char* WORK_FOLDER_PREFIX = "nivelux-orthanc-";

// The folders an Orthanc killed outright left behind, named after its process, which is gone:
// each holds at most the instances its workers were reading.
void remove_abandoned_work_folders(const fs::path& temp) {
    std::error_code error;
    for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(WORK_FOLDER_PREFIX, 0) != 0) {
            continue;
        }
        const int pid = std::atoi(name.c_str() + std::strlen(WORK_FOLDER_PREFIX));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// A folder of the plugin's own for the instances being read, below TMPDIR.
fs::path make_work_folder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    remove_abandoned_work_folders(temp);
    std::string pattern =
        (temp / (WORK_FOLDER_PREFIX + std::to_string(::getpid()) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

}  // namespace

extern "C" {

ORTHANC_PLUGINS_API int32_t OrthancPluginInitialize(OrthancPluginContext* context) {
    LoadedPlugin& plugin = loaded();
    plugin.context = context;
    const OrthancApi api(context);
    if (OrthancPluginCheckVersion(context) == 0) {
        api.log_error(std::string("this Orthanc (") + context->orthancVersion +
                      ") is older than the plugin's SDK");
        return -1;
    }
    OrthancPluginSetDescription(
        context, "Enhances fundus photos as they are stored: a derived series of each study");
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(orthanc_configuration(context)));
    const auto reading =
        nivelux::orthanc::configuration_from_json(document.object(), nivelux::usable_cores());
    if (!reading.configuration) {
        api.log_error("the configuration's \"Nivelux\" block is refused: " + reading.error);
        return -1;
    }
    plugin.work_folder = make_work_folder();
    if (plugin.work_folder.empty()) {
        api.log_error("no folder for the instances being read could be made in TMPDIR");
        return -1;
    }
    // Plans measured by the window or the batch program for this user, as they use them.
    nivelux::FftWisdomFile(nivelux::FftWisdomFile::default_path()).load();
    plugin.enhancer = std::make_unique<ArchiveEnhancer>(std::make_shared<const OrthancApi>(context),
                                                        *reading.configuration, plugin.work_folder);
    OrthancPluginRegisterOnChangeCallback(context, on_change);
    OrthancPluginRegisterOnStoredInstanceCallback(context, on_stored);
    OrthancPluginRegisterRestCallbackNoLock(context, "/nivelux/instances/([^/]+)",
                                            on_instances_route);
    OrthancPluginRegisterRestCallbackNoLock(context, "/nivelux/status", on_status_route);
    return 0;
}

ORTHANC_PLUGINS_API void OrthancPluginFinalize() {
    LoadedPlugin& plugin = loaded();
    plugin.enhancer.reset();  // stops its threads, if Orthanc's stop did not
    std::error_code ignored;
    if (!plugin.work_folder.empty()) {
        fs::remove_all(plugin.work_folder, ignored);
    }
}

ORTHANC_PLUGINS_API const char* OrthancPluginGetName() {
    return "nivelux";
}

ORTHANC_PLUGINS_API const char* OrthancPluginGetVersion() {
    return NIVELUX_VERSION;
}
}
