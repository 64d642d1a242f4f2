#include "orthanc/archive_enhancer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include <QJsonArray>
#include <QJsonDocument>

#include "enhance/usable_cores.h"
#include "io/photo_files.h"
#include "orthanc/archive_records.h"

namespace nivelux::orthanc {

namespace {

// How many changes the follower reads ahead of the workers, per worker: enough to keep them busy,
// few enough that a stop leaves little to read again.
constexpr int CHANGES_AHEAD_PER_WORKER = 2;
// The follower looks at the log this often even when nothing wakes it.
constexpr auto LOOK_INTERVAL = std::chrono::seconds(1);
// How long the archive stays without instances arriving before the workers go on: a camera or an
// archive sending a study leaves milliseconds between its instances.
constexpr auto QUIET_AFTER_ARRIVAL = std::chrono::milliseconds(500);
// The failures the status keeps, the latest.
constexpr std::size_t FAILURES_KEPT = 100;

std::string metadata_uri(const std::string& id, int metadata) {
    return "/instances/" + id + "/metadata/" + std::to_string(metadata);
}

std::string text_of(const QJsonObject& object, const char* key) {
    return object.value(key).toString().toStdString();
}

QJsonDocument json_of(const std::optional<std::string>& body) {
    return body ? QJsonDocument::fromJson(QByteArray::fromStdString(*body)) : QJsonDocument();
}

// For the tests alone: NIVELUX_TEST_KILL_AFTER_STORE=N kills Orthanc outright right after the
// plugin's N-th derived instance is stored, before its source records it, where a kill or a
// machine going down can also land; the tests then check what a restart makes of it.
void kill_after_store_for_tests() {
    static const char* const count = std::getenv("NIVELUX_TEST_KILL_AFTER_STORE");
    static std::atomic<int> stores{0};
    if (count != nullptr && ++stores == std::atoi(count)) {
        ::raise(SIGKILL);
    }
}

// The workers take the processor only when Orthanc's own threads leave it: storing, searching and
// serving images go first, on a machine of few cores too. The reading children and the
// enhancement's own threads, started from a worker, inherit it.
void yield_to_the_archive() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

ArchiveEnhancer::ArchiveEnhancer(std::shared_ptr<const ArchiveApi> api,
                                 PluginConfiguration configuration,
                                 std::filesystem::path work_folder)
    : api_(std::move(api)),
      configuration_(std::move(configuration)),
      budget_(configuration_.memory_budget
                  ? std::make_shared<MemoryBudget>(*configuration_.memory_budget)
                  : std::make_shared<MemoryBudget>(default_memory_budget_bytes)),
      derivation_(std::move(work_folder), budget_) {}

ArchiveEnhancer::~ArchiveEnhancer() {
    stop();
}

void ArchiveEnhancer::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_ || !configuration_.automatic) {
        return;
    }
    started_ = true;
    // A first start goes on from the changes logged before it, unless asked otherwise: the
    // archive's earlier instances are left to the route, rather than an old archive's every photo
    // enhanced at once.
    std::int64_t position = 0;
    if (const auto saved = api_->global_property(LAST_CHANGE_PROPERTY)) {
        position = std::atoll(saved->c_str());
    } else if (configuration_.enhance_earlier) {
        api_->set_global_property(LAST_CHANGE_PROPERTY, "0");
    } else if (const auto last = api_->get_object("/changes?last")) {
        position = last->value("Last").toInteger();
        api_->set_global_property(LAST_CHANGE_PROPERTY, std::to_string(position));
    }
    window_ = ChangeWindow(position);
    saved_position_ = position;
    api_->log_warning("enhancing the instances stored after change " + std::to_string(position) +
                      " on " + std::to_string(configuration_.threads) + " threads");
    follower_ = std::thread([this] { follow(); });
    for (int i = 0; i < configuration_.threads; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

void ArchiveEnhancer::stop() {
    // Held to the end, so that a second caller (Orthanc's stop, then the plugin's unloading, on
    // two threads) returns only once the threads are ended and the position saved.
    std::lock_guard stop_lock(stop_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    budget_->cancel();
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    if (follower_.joinable()) {
        follower_.join();
    }
    if (started_) {
        save_position();
    }
}

void ArchiveEnhancer::wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}

void ArchiveEnhancer::note_arrival() {
    std::lock_guard lock(mutex_);
    last_arrival_ = std::chrono::steady_clock::now();
}

bool ArchiveEnhancer::wait_until_quiet() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto quiet_from = last_arrival_ + QUIET_AFTER_ARRIVAL;
        if (std::chrono::steady_clock::now() >= quiet_from) {
            return true;
        }
        changed_.wait_until(lock, quiet_from);
    }
    return false;
}

bool ArchiveEnhancer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void ArchiveEnhancer::follow() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const std::size_t most_ahead =
            static_cast<std::size_t>(configuration_.threads * CHANGES_AHEAD_PER_WORKER);
        bool more = false;
        if (window_.in_flight() < most_ahead) {
            lock.unlock();
            more = read_changes();
            save_position();
            lock.lock();
        }
        if (!more) {
            changed_.wait_for(lock, LOOK_INTERVAL, [&] {
                return stopping_ || woken_ || window_.handled() > saved_position_;
            });
            woken_ = false;
        } else if (window_.in_flight() >= most_ahead) {
            changed_.wait(lock, [&] { return stopping_ || window_.in_flight() < most_ahead; });
        }
    }
}

// Reads the log from the position on; says whether it holds more than was read.
bool ArchiveEnhancer::read_changes() {
    std::int64_t from = 0;
    std::size_t room = 0;
    {
        std::lock_guard lock(mutex_);
        from = window_.read();
        room = static_cast<std::size_t>(configuration_.threads * CHANGES_AHEAD_PER_WORKER) -
               window_.in_flight();
    }
    const std::optional<QJsonObject> log = api_->get_object(
        "/changes?since=" + std::to_string(from) + "&limit=" + std::to_string(room));
    if (!log) {
        return false;
    }
    std::lock_guard lock(mutex_);
    for (const QJsonValue& value : log->value("Changes").toArray()) {
        const QJsonObject change = value.toObject();
        const std::int64_t seq = change.value("Seq").toInteger();
        if (change.value("ChangeType").toString() == "NewInstance") {
            window_.begin(seq);
            queue_.push_back({seq, text_of(change, "ID")});
        } else {
            window_.read_up_to(seq);
        }
    }
    changed_.notify_all();
    return !log->value("Done").toBool(true);
}

void ArchiveEnhancer::save_position() {
    std::int64_t handled = 0;
    {
        std::lock_guard lock(mutex_);
        handled = window_.handled();
        if (handled <= saved_position_) {
            return;
        }
        saved_position_ = handled;
    }
    api_->set_global_property(LAST_CHANGE_PROPERTY, std::to_string(handled));
}

void ArchiveEnhancer::work() {
    yield_to_the_archive();
    // The workers' row passes together take the cores once, not once per worker.
    EnhancementWorkspace workspace(std::max(1, usable_cores() / configuration_.threads));
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const Job job = queue_.front();
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        const bool settled = handle(job.id, workspace);
        lock.lock();
        --busy_;
        if (!settled) {
            // The change stays in flight, so that the saved position stays below it and a restart
            // reads it again.
            if (stopping_) {
                return;
            }
            continue;
        }
        window_.finish(job.seq);
        changed_.notify_all();
    }
}

// Told from Orthanc's index, without reading the instance: the record the plugin puts on what it
// derives, or the description the program gives every derived series (the window's and the batch
// program's too, sent to the archive).
bool ArchiveEnhancer::derived_by_the_program(const std::string& id) const {
    if (api_->get(metadata_uri(id, SOURCE_METADATA))) {
        return true;
    }
    const std::optional<QJsonObject> series = api_->get_object("/instances/" + id + "/series");
    return series && series->value("MainDicomTags")
                         .toObject()
                         .value("SeriesDescription")
                         .toString()
                         .startsWith(OWN_DERIVATION_PREFIX);
}

bool ArchiveEnhancer::wanted(const std::string& id) const {
    for (int record : {DERIVED_METADATA, FAILURE_METADATA}) {
        if (api_->get(metadata_uri(id, record))) {
            return false;  // done before, or refused before
        }
    }
    if (derived_by_the_program(id)) {
        return false;
    }
    const std::optional<std::string> sop_class =
        api_->get("/instances/" + id + "/metadata/SopClassUid");
    if (!sop_class || !listed(configuration_.sop_classes, *sop_class)) {
        return false;
    }
    if (configuration_.modalities.empty()) {
        return true;
    }
    const std::optional<QJsonObject> series = api_->get_object("/instances/" + id + "/series");
    return series && listed(configuration_.modalities,
                            text_of(series->value("MainDicomTags").toObject(), "Modality"));
}

bool ArchiveEnhancer::handle(const std::string& id, EnhancementWorkspace& workspace) {
    if (!wait_until_quiet()) {
        return false;
    }
    if (!wanted(id)) {
        return true;
    }
    // Stored before a stop that came ahead of its record: it is found, not made again.
    if (api_->get(metadata_uri(id, PENDING_METADATA))) {
        if (const std::optional<bool> adopted = adopt_stored(id)) {
            return *adopted;
        }
    }
    const std::optional<std::string> bytes = api_->get("/instances/" + id + "/file");
    if (!bytes) {
        return true;  // deleted meanwhile
    }
    const std::optional<std::string> sop_class =
        api_->get("/instances/" + id + "/metadata/SopClassUid");
    const bool colour_only = sop_class && *sop_class == SECONDARY_CAPTURE;
    const Derivation derivation =
        derivation_.derive(*bytes, id, configuration_.settings, colour_only, workspace);
    switch (derivation.outcome) {
        case Derivation::Outcome::grey:
            return true;
        case Derivation::Outcome::stopped:
            return false;
        case Derivation::Outcome::failed:
            note_failure(id, derivation.reason);
            return true;
        case Derivation::Outcome::derived:
            break;
    }
    if (!wait_until_quiet()) {
        return false;
    }
    return store(id, derivation.instance);
}

bool ArchiveEnhancer::store(const std::string& id, const std::vector<uchar>& instance) {
    // Without the note, a stop right after the store would have a restart store another.
    if (!api_->put(metadata_uri(id, PENDING_METADATA), "1")) {
        api_->log_error("instance " + id +
                        " left for the next start: Orthanc did not record it as being stored");
        return false;
    }
    const QJsonDocument stored =
        json_of(api_->post("/instances", std::string(instance.begin(), instance.end())));
    const std::string derived = text_of(stored.object(), "ID");
    if (derived.empty()) {
        note_failure(id, "Orthanc did not store the derived instance");
        api_->remove(metadata_uri(id, PENDING_METADATA));
        return true;
    }
    kill_after_store_for_tests();
    // The pending note stays until both records are kept: a restart then finds the derived
    // instance by its record, rather than the source's change passed over with no record of it.
    if (!api_->put(metadata_uri(derived, SOURCE_METADATA), id) ||
        !api_->put(metadata_uri(id, DERIVED_METADATA), derived)) {
        api_->log_error("instance " + id + " left for the next start: Orthanc did not record " +
                        "its derived instance " + derived);
        return false;
    }
    api_->remove(metadata_uri(id, PENDING_METADATA));
    std::lock_guard lock(mutex_);
    ++done_;
    return true;
}

// The source's derived instance, stored by a run stopped before it could record it: an instance
// of the same study that names the source as its own, or that the program derived and whose
// source image is this one.
std::optional<bool> ArchiveEnhancer::adopt_stored(const std::string& id) {
    const std::optional<QJsonObject> source = api_->get_object("/instances/" + id);
    const std::optional<QJsonObject> study = api_->get_object("/instances/" + id + "/study");
    if (!source || !study) {
        return std::nullopt;
    }
    const std::string uid = text_of(source->value("MainDicomTags").toObject(), "SOPInstanceUID");
    const QJsonArray instances =
        json_of(api_->get("/studies/" + text_of(*study, "ID") + "/instances")).array();
    for (const QJsonValue& value : instances) {
        const std::string other = text_of(value.toObject(), "ID");
        if (other == id) {
            continue;
        }
        bool derived = api_->get(metadata_uri(other, SOURCE_METADATA)) == id;
        if (!derived) {
            const std::optional<QJsonObject> tags =
                api_->get_object("/instances/" + other + "/tags?simplify");
            const QJsonArray sources =
                tags ? tags->value("SourceImageSequence").toArray() : QJsonArray();
            derived = tags &&
                      QString(tags->value("DerivationDescription").toString())
                          .startsWith(OWN_DERIVATION_PREFIX) &&
                      !sources.isEmpty() &&
                      text_of(sources.first().toObject(), "ReferencedSOPInstanceUID") == uid;
        }
        if (derived) {
            if (!api_->put(metadata_uri(other, SOURCE_METADATA), id) ||
                !api_->put(metadata_uri(id, DERIVED_METADATA), other)) {
                api_->log_error("instance " + id + " left for the next start: Orthanc did not " +
                                "record its derived instance " + other);
                return false;
            }
            api_->remove(metadata_uri(id, PENDING_METADATA));
            std::lock_guard lock(mutex_);
            ++done_;
            return true;
        }
    }
    return std::nullopt;
}

void ArchiveEnhancer::note_failure(const std::string& id, const std::string& reason) {
    api_->log_error("instance " + id + " not enhanced: " + reason);
    api_->put(metadata_uri(id, FAILURE_METADATA), reason);
    std::lock_guard lock(mutex_);
    ++failed_;
    failures_.push_back(QJsonObject{{"ID", QString::fromStdString(id)},
                                    {"Reason", QString::fromStdString(reason)}});
    if (failures_.size() > FAILURES_KEPT) {
        failures_.pop_front();
    }
}

RouteAnswer ArchiveEnhancer::derive_on_demand(const std::string& id, const std::string& body) {
    const auto refused = [](int status, const std::string& message) {
        return RouteAnswer{status, QJsonObject{{"Error", QString::fromStdString(message)}}};
    };
    QJsonObject given;
    if (!body.empty()) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
        if (!document.isObject()) {
            return refused(400,
                           "the body must be a JSON object of settings (\"p\", \"q\", "
                           "\"K\", \"clahe\")");
        }
        given = document.object();
    }
    for (const QString& key : given.keys()) {
        if (key != "p" && key != "q" && key != "K" && key != "clahe") {
            return refused(400, "unknown setting \"" + key.toStdString() + "\"");
        }
    }
    const SettingsReading settings = settings_from_json(given, configuration_.settings);
    if (!settings.settings) {
        return refused(400, settings.error);
    }
    const std::optional<std::string> bytes = api_->get("/instances/" + id + "/file");
    if (!bytes) {
        return refused(404, "no instance " + id);
    }
    if (derived_by_the_program(id)) {
        return refused(400, "the instance is itself an enhanced one");
    }
    EnhancementWorkspace workspace;
    const Derivation derivation =
        derivation_.derive(*bytes, "route-" + id, *settings.settings, false, workspace);
    switch (derivation.outcome) {
        case Derivation::Outcome::stopped:
            return refused(503, "Orthanc is stopping");
        case Derivation::Outcome::failed:
            api_->log_error("instance " + id + " not enhanced on demand: " + derivation.reason);
            return refused(422, derivation.reason);
        case Derivation::Outcome::grey:
        case Derivation::Outcome::derived:
            break;
    }
    const std::string derived = text_of(
        json_of(api_->post("/instances",
                           std::string(derivation.instance.begin(), derivation.instance.end())))
            .object(),
        "ID");
    if (derived.empty()) {
        return refused(500, "Orthanc did not store the derived instance");
    }
    api_->put(metadata_uri(derived, SOURCE_METADATA), id);
    return RouteAnswer{200, QJsonObject{{"ID", QString::fromStdString(derived)},
                                        {"Source", QString::fromStdString(id)},
                                        {"Settings", settings_to_json(*settings.settings)}}};
}

QJsonObject ArchiveEnhancer::status() const {
    std::lock_guard lock(mutex_);
    QJsonArray failures;
    for (const QJsonObject& failure : failures_) {
        failures.append(failure);
    }
    QJsonArray classes;
    for (const std::string& sop_class : configuration_.sop_classes) {
        classes.append(QString::fromStdString(sop_class));
    }
    QJsonArray modalities;
    for (const std::string& modality : configuration_.modalities) {
        modalities.append(QString::fromStdString(modality));
    }
    return QJsonObject{
        {"Settings", settings_to_json(configuration_.settings)},
        {"Automatic", configuration_.automatic},
        {"SopClasses", classes},
        {"Modalities", modalities},
        {"Threads", configuration_.threads},
        {"MemoryBudgetMB", static_cast<double>(budget_->limit()) / (1024 * 1024)},
        {"Queue", static_cast<qint64>(queue_.size()) + busy_},
        {"Done", static_cast<qint64>(done_)},
        {"Failed", static_cast<qint64>(failed_)},
        {"Failures", failures},
        {"LastChange", static_cast<qint64>(window_.handled())},
    };
}

}  // namespace nivelux::orthanc
