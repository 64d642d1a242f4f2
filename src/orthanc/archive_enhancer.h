#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QJsonObject>

#include "orthanc/archive_api.h"
#include "orthanc/change_window.h"
#include "orthanc/instance_derivation.h"
#include "orthanc/plugin_configuration.h"

namespace nivelux::orthanc {

// An answer of the plugin's REST routes.
struct RouteAnswer {
    int status = 200;
    QJsonObject body;
};

// Gives every matching instance Orthanc stores one derived instance, on threads of its own: one
// follows Orthanc's change log (whose sequence numbers survive restarts) from the last change
// handled, kept as a global property, and hands the new instances to `threads` workers. Each
// source's metadata names its derived instance once it is stored, or why it has none, so a change
// met again after a restart does nothing twice; a derived instance is never enhanced again.
class ArchiveEnhancer {
public:
    ArchiveEnhancer(std::shared_ptr<const ArchiveApi> api, PluginConfiguration configuration,
                    std::filesystem::path work_folder);
    ~ArchiveEnhancer();
    ArchiveEnhancer(const ArchiveEnhancer&) = delete;
    ArchiveEnhancer& operator=(const ArchiveEnhancer&) = delete;

    // Once Orthanc has started; again does nothing.
    void start();
    // Ends the threads: a photo being enhanced is left for the next start, the change log
    // position saved. Safe to call more than once, from several threads at once: each call
    // returns once the threads are ended.
    void stop();
    // A new change was logged: the follower reads the log now rather than at its next look.
    void wake();
    // Orthanc is storing an instance from outside (a modality, the REST API): the workers hold
    // off until the archive has been quiet for a moment, so that a study arriving is stored as
    // fast as without the plugin. Only notes the time; called while Orthanc stores.
    void note_arrival();

    // POST /nivelux/instances/{id} with `body` (settings as JSON, any of them left out taking the
    // configured ones): the derived instance's ID, or why there is none.
    RouteAnswer derive_on_demand(const std::string& id, const std::string& body);
    // GET /nivelux/status.
    QJsonObject status() const;

private:
    struct Job {
        std::int64_t seq;
        std::string id;
    };

    void follow();
    void work();
    bool read_changes();
    void save_position();
    bool stopping() const;
    // false when stopping.
    bool wait_until_quiet();
    // false when the instance is not settled: the plugin stopped first, or Orthanc did not keep
    // the records of its derived instance. Its change then stays unhandled, for a restart to
    // meet again.
    bool handle(const std::string& id, EnhancementWorkspace& workspace);
    bool wanted(const std::string& id) const;
    bool derived_by_the_program(const std::string& id) const;
    // Nothing when the source has no derived instance stored; else whether it is settled, as
    // handle() says.
    std::optional<bool> adopt_stored(const std::string& id);
    bool store(const std::string& id, const std::vector<uchar>& instance);
    void note_failure(const std::string& id, const std::string& reason);

    const std::shared_ptr<const ArchiveApi> api_;
    const PluginConfiguration configuration_;
    const std::shared_ptr<MemoryBudget> budget_;
    const InstanceDerivation derivation_;

    std::mutex stop_mutex_;  // taken before mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool stopping_ = false;
    bool woken_ = false;
    std::chrono::steady_clock::time_point last_arrival_{};
    ChangeWindow window_{0};
    std::int64_t saved_position_ = -1;
    std::deque<Job> queue_;
    int busy_ = 0;
    std::int64_t done_ = 0;
    std::int64_t failed_ = 0;
    std::deque<QJsonObject> failures_;

    std::thread follower_;
    std::vector<std::thread> workers_;
};

}  // namespace nivelux::orthanc
