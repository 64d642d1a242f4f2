// The enhancer's threads against an archive of the test's own, held in memory as Orthanc holds
// one: its change log, instances, their metadata and the global properties. Several workers,
// changes logged while they run, a stop in the middle and a restart on the same archive, which
// must leave every source with exactly one derived instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "io/dicom/own_dicom_output.h"
#include "orthanc/archive_api.h"
#include "orthanc/archive_enhancer.h"
#include "orthanc/archive_records.h"
#include "support/dicom_samples.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace nivelux::orthanc {
namespace {

using namespace std::chrono_literals;

std::string text(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// An archive in memory, answering the REST calls the enhancer makes as Orthanc does. It outlives
// the enhancers started on it, as an archive outlives a restart of Orthanc.
class MemoryArchive final : public ArchiveApi {
public:
    struct Instance {
        std::string bytes;
        std::string sop_class;
        std::string uid;
        std::string series_description;
        std::map<int, std::string> metadata;
    };

    // Stores a source instance from outside and logs it; its ID.
    std::string add(const std::string& bytes, const std::string& uid) {
        std::lock_guard lock(mutex_);
        const std::string id = "source-" + std::to_string(instances_.size());
        instances_[id] = Instance{bytes, OP_8_BIT_SOP_CLASS, uid, "Colour fundus", {}};
        log_locked("NewInstance", id);
        return id;
    }
    // A change that is no instance, as Orthanc logs many.
    void log_other(const std::string& type) {
        std::lock_guard lock(mutex_);
        log_locked(type, "study");
    }

    // Writes of `record` on the instance `id` fail from now on, as Orthanc's database may refuse
    // one; until accept_every_record().
    void refuse_record(const std::string& id, int record) {
        std::lock_guard lock(mutex_);
        refused_.insert({id, record});
    }
    void accept_every_record() {
        std::lock_guard lock(mutex_);
        refused_.clear();
    }
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

    // Every REST call waits until opened again; for a stop that comes while one is in Orthanc.
    void close_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        gate_.notify_all();
    }
    int calls_waiting() const {
        std::lock_guard lock(mutex_);
        return calls_waiting_;
    }
    int calls_in_progress() const {
        std::lock_guard lock(mutex_);
        return calls_in_progress_;
    }

    std::map<std::string, Instance> instances() const {
        std::lock_guard lock(mutex_);
        return instances_;
    }
    std::optional<std::string> property(int property) const {
        std::lock_guard lock(mutex_);
        const auto found = properties_.find(property);
        return found == properties_.end() ? std::nullopt : std::optional(found->second);
    }
    std::int64_t last_change() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(changes_.size());
    }

    std::optional<std::string> get(const std::string& uri) const override {
        Call call(*this);
        std::lock_guard lock(mutex_);
        return get_locked(uri);
    }
    std::optional<std::string> post(const std::string& uri,
                                    const std::string& body) const override {
        Call call(*this);
        std::lock_guard lock(mutex_);
        // Orthanc indexes the derived instance from its own tags: the program writes its series
        // description, and the bytes are a DICOM file.
        if (uri != "/instances" || body.size() < 132 || body.compare(128, 4, "DICM") != 0) {
            return std::nullopt;
        }
        const std::string id = "derived-" + std::to_string(instances_.size());
        instances_[id] = Instance{body, OP_8_BIT_SOP_CLASS, "", OWN_DERIVATION_PREFIX, {}};
        log_locked("NewInstance", id);
        return text(QJsonObject{{"ID", QString::fromStdString(id)}});
    }
    bool put(const std::string& uri, const std::string& body) const override {
        Call call(*this);
        std::lock_guard lock(mutex_);
        const auto record = metadata_of(uri);
        if (!record || refused_.count(*record) == 1) {
            return false;
        }
        instances_[record->first].metadata[record->second] = body;
        return true;
    }
    bool remove(const std::string& uri) const override {
        Call call(*this);
        std::lock_guard lock(mutex_);
        const auto record = metadata_of(uri);
        return record && instances_[record->first].metadata.erase(record->second) == 1;
    }
    std::optional<std::string> global_property(int property) const override {
        Call call(*this);
        return this->property(property);
    }
    bool set_global_property(int property, const std::string& value) const override {
        Call call(*this);
        std::lock_guard lock(mutex_);
        properties_[property] = value;
        return true;
    }
    void log_error(const std::string& message) const override {
        std::lock_guard lock(mutex_);
        errors_.push_back(message);
    }
    void log_warning(const std::string&) const override {}
    void log_info(const std::string&) const override {}

private:
    // One REST call: waits at the gate, and is counted while it runs.
    class Call {
    public:
        explicit Call(const MemoryArchive& archive) : archive_(archive) {
            std::unique_lock lock(archive_.mutex_);
            ++archive_.calls_waiting_;
            archive_.gate_.wait(lock, [&] { return archive_.gate_open_; });
            --archive_.calls_waiting_;
            ++archive_.calls_in_progress_;
        }
        ~Call() {
            std::lock_guard lock(archive_.mutex_);
            --archive_.calls_in_progress_;
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        const MemoryArchive& archive_;
    };

    struct Change {
        std::string type;
        std::string id;
    };

    void log_locked(const std::string& type, const std::string& id) const {
        changes_.push_back({type, id});
    }

    // The instance and record a "/instances/{id}/metadata/{n}" names, when it exists.
    std::optional<std::pair<std::string, int>> metadata_of(const std::string& uri) const {
        const std::string prefix = "/instances/";
        const std::size_t at = uri.find("/metadata/");
        if (uri.rfind(prefix, 0) != 0 || at == std::string::npos) {
            return std::nullopt;
        }
        const std::string id = uri.substr(prefix.size(), at - prefix.size());
        const std::string record = uri.substr(at + 10);
        if (instances_.count(id) == 0 || record.empty() ||
            record.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::pair(id, std::stoi(record));
    }

    std::optional<std::string> changes_since(std::size_t since, std::size_t limit) const {
        QJsonArray changes;
        std::size_t seq = since + 1;
        for (; seq <= changes_.size() && static_cast<std::size_t>(changes.size()) < limit; ++seq) {
            const Change& change = changes_[seq - 1];
            changes.append(QJsonObject{{"Seq", static_cast<qint64>(seq)},
                                       {"ChangeType", QString::fromStdString(change.type)},
                                       {"ID", QString::fromStdString(change.id)}});
        }
        return text(QJsonObject{{"Changes", changes},
                                {"Done", seq > changes_.size()},
                                {"Last", static_cast<qint64>(changes_.size())}});
    }

    std::optional<std::string> get_locked(const std::string& uri) const {
        if (uri == "/changes?last") {
            return text(QJsonObject{{"Last", static_cast<qint64>(changes_.size())}});
        }
        std::size_t since = 0;
        std::size_t limit = 0;
        if (std::sscanf(uri.c_str(), "/changes?since=%zu&limit=%zu", &since, &limit) == 2) {
            return changes_since(since, limit);
        }
        if (uri == "/studies/study/instances") {
            QJsonArray all;
            for (const auto& [id, instance] : instances_) {
                all.append(QJsonObject{{"ID", QString::fromStdString(id)}});
            }
            return QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString();
        }
        const std::string prefix = "/instances/";
        if (uri.rfind(prefix, 0) != 0) {
            return std::nullopt;
        }
        const std::string rest = uri.substr(prefix.size());
        const std::string id = rest.substr(0, rest.find('/'));
        const auto found = instances_.find(id);
        if (found == instances_.end()) {
            return std::nullopt;
        }
        const Instance& instance = found->second;
        const std::string what = rest.substr(id.size());
        if (what.empty()) {
            return text(QJsonObject{
                {"MainDicomTags",
                 QJsonObject{{"SOPInstanceUID", QString::fromStdString(instance.uid)}}}});
        }
        if (what == "/file") {
            return instance.bytes;
        }
        if (what == "/series") {
            return text(
                QJsonObject{{"MainDicomTags",
                             QJsonObject{{"Modality", "OP"},
                                         {"SeriesDescription",
                                          QString::fromStdString(instance.series_description)}}}});
        }
        if (what == "/study") {
            return text(QJsonObject{{"ID", "study"}});
        }
        if (what == "/metadata/SopClassUid") {
            return instance.sop_class;
        }
        if (what == "/tags?simplify") {
            return text(QJsonObject{});
        }
        const auto record = metadata_of(uri);
        if (!record) {
            return std::nullopt;
        }
        const auto value = instance.metadata.find(record->second);
        return value == instance.metadata.end() ? std::nullopt : std::optional(value->second);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable gate_;
    mutable bool gate_open_ = true;
    mutable int calls_waiting_ = 0;
    mutable int calls_in_progress_ = 0;
    mutable std::vector<Change> changes_;
    mutable std::map<std::string, Instance> instances_;
    mutable std::map<int, std::string> properties_;
    std::set<std::pair<std::string, int>> refused_;
    mutable std::vector<std::string> errors_;
};

// Whether the thread `id` of this process sleeps in the kernel (state S or D in its stat line).
bool thread_asleep(pid_t id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) {
        return false;
    }
    const char state = line[name_end + 2];
    return state == 'S' || state == 'D';
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

PluginConfiguration configuration(int threads) {
    PluginConfiguration configuration;
    configuration.threads = threads;
    return configuration;
}

class ArchiveEnhancerTest : public ::testing::Test {
protected:
    ArchiveEnhancerTest() {
        DicomSample sample;
        sample.frames = {cv::Mat(24, 32, CV_8UC3, cv::Scalar(40, 90, 160))};
        cv::randu(sample.frames[0], cv::Scalar::all(0), cv::Scalar::all(255));
        sample.laterality = "R";
        write_dicom_sample(folder_ / "source.dcm", sample);
        bytes_ = file_bytes(folder_ / "source.dcm");
    }

    std::unique_ptr<ArchiveEnhancer> enhancer(int threads) {
        auto made =
            std::make_unique<ArchiveEnhancer>(archive_, configuration(threads), folder_ / "work");
        std::filesystem::create_directories(folder_ / "work");
        return made;
    }

    // Stores `count` sources, each woken for as Orthanc's change callback does.
    std::vector<std::string> store(int count, ArchiveEnhancer* running) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(archive_->add(bytes_, "2.25." + std::to_string(++uids_)));
            archive_->log_other("StableSeries");
            if (running != nullptr) {
                running->wake();
            }
        }
        return ids;
    }

    int derived_count() const {
        int count = 0;
        for (const auto& [id, instance] : archive_->instances()) {
            count += instance.metadata.count(DERIVED_METADATA);
        }
        return count;
    }

    TempFolder folder_;
    std::string bytes_;
    std::shared_ptr<MemoryArchive> archive_ = std::make_shared<MemoryArchive>();
    int uids_ = 0;
};

// Every source has one derived instance, which its record names and which names it back; no
// derived instance is derived again.
void expect_exactly_one_each(const std::map<std::string, MemoryArchive::Instance>& instances,
                             const std::vector<std::string>& sources) {
    std::map<std::string, int> derived_of;
    for (const auto& [id, instance] : instances) {
        if (id.rfind("derived-", 0) == 0) {
            ASSERT_EQ(instance.metadata.count(SOURCE_METADATA), 1u) << id;
            ++derived_of[instance.metadata.at(SOURCE_METADATA)];
            EXPECT_EQ(instance.metadata.count(DERIVED_METADATA), 0u) << id;
        }
    }
    EXPECT_EQ(derived_of.size(), sources.size());
    for (const std::string& source : sources) {
        const MemoryArchive::Instance& instance = instances.at(source);
        EXPECT_EQ(derived_of[source], 1) << source;
        ASSERT_EQ(instance.metadata.count(DERIVED_METADATA), 1u) << source;
        EXPECT_EQ(instances.at(instance.metadata.at(DERIVED_METADATA)).metadata.at(SOURCE_METADATA),
                  source);
        EXPECT_EQ(instance.metadata.count(PENDING_METADATA), 0u) << source;
        EXPECT_EQ(instance.metadata.count(FAILURE_METADATA), 0u) << source;
    }
}

TEST_F(ArchiveEnhancerTest, StopInTheMiddleAndRestartLeaveOneDerivedInstancePerSource) {
    std::vector<std::string> sources;
    const auto first = enhancer(3);
    first->start();
    const auto stored = store(8, first.get());
    sources.insert(sources.end(), stored.begin(), stored.end());
    ASSERT_TRUE(eventually([&] { return derived_count() >= 2; }));
    first->stop();
    const int after_stop = derived_count();
    // Stored while the plugin is stopped: the restart goes on from the saved position.
    const auto while_stopped = store(3, nullptr);
    sources.insert(sources.end(), while_stopped.begin(), while_stopped.end());
    EXPECT_EQ(derived_count(), after_stop) << "a worker went on after the stop";

    const auto second = enhancer(3);
    second->start();
    const auto more = store(3, second.get());
    sources.insert(sources.end(), more.begin(), more.end());
    ASSERT_TRUE(eventually([&] {
        return derived_count() == static_cast<int>(sources.size()) &&
               second->status().value("Queue").toInteger() == 0;
    }));
    // The derived instances' own changes are handled too, and the position saved to the last.
    ASSERT_TRUE(eventually([&] {
        return second->status().value("LastChange").toInteger() == archive_->last_change();
    }));
    second->stop();
    expect_exactly_one_each(archive_->instances(), sources);
    EXPECT_EQ(archive_->property(LAST_CHANGE_PROPERTY), std::to_string(archive_->last_change()));
    EXPECT_EQ(archive_->errors(), std::vector<std::string>{});
}

// Orthanc stores a derived instance but refuses its source's record of it: the source's change
// stays unhandled, its pending note kept, so that a restart finds the derived instance and
// records it rather than leaving the source without a record or deriving it twice.
TEST_F(ArchiveEnhancerTest, ARefusedRecordLeavesTheChangeForTheRestart) {
    const auto first = enhancer(2);
    first->start();
    const std::int64_t before = archive_->last_change();
    const std::vector<std::string> sources = store(3, nullptr);
    archive_->refuse_record(sources[1], DERIVED_METADATA);
    first->wake();
    ASSERT_TRUE(eventually([&] {
        const auto instances = archive_->instances();
        const bool refused_one_stored =
            std::any_of(instances.begin(), instances.end(), [&](const auto& instance) {
                const auto source = instance.second.metadata.find(SOURCE_METADATA);
                return source != instance.second.metadata.end() && source->second == sources[1];
            });
        return refused_one_stored &&
               instances.at(sources[0]).metadata.count(DERIVED_METADATA) == 1 &&
               instances.at(sources[2]).metadata.count(DERIVED_METADATA) == 1;
    }));
    first->stop();
    EXPECT_EQ(archive_->errors().size(), 1u);
    // Up to the source before the refused one: its change is the second logged here.
    EXPECT_EQ(archive_->property(LAST_CHANGE_PROPERTY), std::to_string(before + 2));
    EXPECT_EQ(archive_->instances().at(sources[1]).metadata.count(PENDING_METADATA), 1u);

    archive_->accept_every_record();
    const auto second = enhancer(2);
    second->start();
    ASSERT_TRUE(eventually([&] {
        return archive_->instances().at(sources[1]).metadata.count(DERIVED_METADATA) == 1 &&
               second->status().value("LastChange").toInteger() == archive_->last_change();
    }));
    second->stop();
    expect_exactly_one_each(archive_->instances(), sources);
}

// Orthanc's stop and the plugin's unloading each stop the enhancer, from two threads: neither
// may return while a worker still calls the archive, whose context is gone once the plugin is
// unloaded.
TEST_F(ArchiveEnhancerTest, EveryStopReturnsOnlyOnceTheWorkersAreEnded) {
    const auto running = enhancer(2);
    running->start();
    archive_->close_gate();
    store(2, running.get());
    // A worker or the follower is held in a call to the archive.
    ASSERT_TRUE(eventually([&] { return archive_->calls_waiting() >= 1; }));
    std::mutex mutex;
    std::vector<int> calls_left_at_return;
    std::vector<pid_t> stopping;
    const auto stop = [&] {
        {
            std::lock_guard lock(mutex);
            stopping.push_back(::gettid());
        }
        running->stop();
        const int left = archive_->calls_waiting() + archive_->calls_in_progress();
        std::lock_guard lock(mutex);
        calls_left_at_return.push_back(left);
    };
    std::thread orthanc_stop(stop);
    std::thread unloading(stop);
    // The gate opens once each stop has either returned or is asleep in the kernel, waiting:
    // a stop that does not wait has returned by then with a call still held.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        if (stopping.size() < 2) {
            return false;
        }
        const std::size_t asleep = std::count_if(stopping.begin(), stopping.end(), thread_asleep);
        return asleep + calls_left_at_return.size() >= 2;
    }));
    archive_->open_gate();
    orthanc_stop.join();
    unloading.join();
    EXPECT_EQ(calls_left_at_return, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace nivelux::orthanc
