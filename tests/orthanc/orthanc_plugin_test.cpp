// The Orthanc plugin loaded into Debian's Orthanc, started by each test on free loopback ports:
// photos stored by C-STORE get their derived instance, the same as nivelux-batch's, exactly once
// across kills; damaged instances say why they have none; the routes go through Orthanc's
// authentication; a configuration off the grid stops Orthanc's start.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_process.h"
#include "batch/python_readers.h"
#include "support/dicom_samples.h"
#include "support/file_bytes.h"
#include "support/orthanc_archive.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Must match the user registered in TheRoutesTakeSettingsOnTheGridAndGoThroughAuthentication, or
// its accepted cases come back as 401.
constexpr const char* CREDENTIALS = "alice:secret";
// Shared by the samples photo() makes, so that one DICOMweb query by study finds the stored photos
// together with what was derived from them.
constexpr const char* STUDY_UID = "2.25.88442211";
// This and FAILURE repeat names that USER_METADATA registers with numbers 4500 and 4501;
// metadata() asks for them by name, so a change here has to be made there too.
constexpr const char* DERIVED = "NiveluxDerived";
constexpr const char* FAILURE = "NiveluxFailure";

// The lines the README gives for naming the plugin's metadata.
constexpr const char* USER_METADATA =
    "\"UserMetadata\": {\"NiveluxDerived\": 4500, \"NiveluxFailure\": 4501, "
    "\"NiveluxPending\": 4502, \"NiveluxSource\": 4503},";

// A photo's shading and texture, different for each seed.
DicomSample photo(int seed, int rows = 48, int cols = 64) {
    DicomSample sample;
    // Seeded, so the same seed draws the same noise and a sample can be made again pixel for
    // pixel.
    cv::RNG rng(seed);
    cv::Mat frame(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double x = static_cast<double>(c) / cols;
            const double y = static_cast<double>(r) / rows;
            // The seed shifts the wave's phase; with the noise this keeps two photos of the same
            // size from having equal pixels.
            const double wave = 25 * std::sin(9 * x * y + seed);
            frame.at<cv::Vec3b>(r, c) = {
                cv::saturate_cast<uchar>(120 + 60 * x + wave + rng.uniform(-8, 8)),
                cv::saturate_cast<uchar>(70 + 50 * y - wave + rng.uniform(-8, 8)),
                cv::saturate_cast<uchar>(40 + 30 * x * y + rng.uniform(-8, 8))};
        }
    }
    sample.frames.push_back(frame);
    // Seeds 1, 2, 3 give L, R, L, so a batch of consecutive seeds holds both sides.
    sample.laterality = seed % 2 == 0 ? "R" : "L";
    sample.acquisition_date = "20240517";
    sample.study_instance_uid = STUDY_UID;
    return sample;
}

// No answer, or a body that isn't JSON, gives a null document whose object() and array() are
// empty. Polling callers therefore read an archive that isn't answering as one that holds nothing,
// and try again.
QJsonDocument json(const std::optional<HttpAnswer>& answer) {
    return answer ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                  : QJsonDocument();
}

// Polls until `done` holds, for as long as a loaded machine may need.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(240)) {
    // The steady clock keeps the limit right even if the system's time is set while a test waits.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // between polls
    }
    // A last look: the condition may have come true during the sleep that crossed the deadline.
    return done();
}

// Fixture for tests that start a real archive. SetUp prepares the environment before a test body
// constructs its OrthancArchive, since a child process takes its environment when it starts. The
// helpers then work from outside, through storescu and HTTP, so what they report is what a client
// of the archive would see.
class OrthancPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the test body is then not run; TearDown still is.
        if (!OrthancArchive::installed() || ::access("/usr/bin/storescu", X_OK) != 0) {
            GTEST_SKIP() << "Orthanc or DCMTK's storescu is not installed";
        }
        // The archive's children take these: no plans measured elsewhere, and the plugin's
        // working folder in the test's own.
        fs::create_directories(temp_ / "cache");
        fs::create_directories(temp_ / "tmp");
        ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
        ::setenv("TMPDIR", (temp_ / "tmp").c_str(), 1);
    }
    // The kill variable is cleared here as well as in the test that sets it, because a failed
    // ASSERT there returns before its own unsetenv and the next test's archive would inherit it.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ::unsetenv("NIVELUX_TEST_KILL_AFTER_STORE");
    }

    // `nivelux` is the JSON text of the plugin's block. `more` holds further top-level members
    // and, when not empty, has to end with a comma as the other pieces do.
    static OrthancOptions with_plugin(const std::string& nivelux, bool dicomweb = false,
                                      const std::string& more = {}) {
        OrthancOptions options;
        options.plugins.push_back(NIVELUX_ORTHANC_PLUGIN);
        if (dicomweb) {
            options.plugins.push_back("/usr/share/orthanc/plugins/libOrthancDicomWeb.so");
        }
        // For {"Threads": 2} this gives "UserMetadata": {...},"Nivelux": {"Threads": 2}, with the
        // trailing comma left for whatever follows in the configuration.
        options.members = std::string(USER_METADATA) + "\"Nivelux\": " + nivelux + "," + more;
        return options;
    }

    // The instances written to the test's folder under these names, stored by one storescu.
    std::vector<fs::path> write(const std::vector<DicomSample>& samples) {
        std::vector<fs::path> paths;
        for (const DicomSample& sample : samples) {
            // The number is the count so far: photo0.dcm, photo1.dcm and on. It restarts with the
            // next call, so a second call in one test reuses the names.
            paths.push_back(temp_ / ("photo" + std::to_string(paths.size()) + ".dcm"));
            write_dicom_sample(paths.back(), sample);
        }
        return paths;
    }

    // ASSERT needs a function returning void, which this is. A failure ends store() and marks the
    // test failed, but the caller goes on with its next line.
    static void store(const OrthancArchive& archive, const std::vector<fs::path>& files) {
        QStringList arguments{"-aet",      "CAMERA",
                              "-aec",      QString::fromStdString(archive.aet()),
                              "127.0.0.1", QString::number(archive.dicom_port())};
        // One storescu process gets the whole list, so the photos arrive together rather than from
        // separate runs.
        for (const fs::path& file : files) {
            arguments << q(file);
        }
        QProcess storescu;
        storescu.start("/usr/bin/storescu", arguments);
        ASSERT_TRUE(storescu.waitForFinished(120000));
        ASSERT_EQ(storescu.exitCode(), 0) << storescu.readAllStandardError().toStdString();
    }

    // Lists sources and derived instances alike; callers that need one kind sort them by their
    // tags. An archive that doesn't answer gives an empty list.
    static std::vector<std::string> instances(const OrthancArchive& archive,
                                              const std::string& credentials = {}) {
        std::vector<std::string> ids;
        for (const QJsonValue& id : json(archive.get("/instances", credentials)).array()) {
            ids.push_back(id.toString().toStdString());
        }
        return ids;
    }

    // With `simplify` the tags are keyed by name, such as SOPInstanceUID, which is how the callers
    // look them up.
    static QJsonObject tags(const OrthancArchive& archive, const std::string& id,
                            const std::string& credentials = {}) {
        return json(archive.get("/instances/" + id + "/tags?simplify", credentials)).object();
    }

    // Empty stands for "not set" and for a failed request alike. The polling loops rely on this:
    // both mean that the instance isn't settled yet.
    static std::string metadata(const OrthancArchive& archive, const std::string& id,
                                const char* name, const std::string& credentials = {}) {
        const auto answer = archive.get("/instances/" + id + "/metadata/" + name, credentials);
        return answer && answer->status == 200 ? answer->body : std::string();
    }

    // Read from the instances' own tags, not from the plugin's records: for each source's SOP
    // Instance UID, the Orthanc IDs of the instances derived from it.
    static std::map<std::string, std::vector<std::string>> derived_by_source(
        const OrthancArchive& archive) {
        // A list per source rather than a single ID, so that a duplicate derived after a kill
        // shows up as a size of 2 instead of overwriting the first.
        std::map<std::string, std::vector<std::string>> derived;
        for (const std::string& id : instances(archive)) {
            const QJsonObject t = tags(archive, id);
            // The same prefix test, negated, is in sources(); the two must stay the same, or an
            // instance could be counted on both sides or on neither.
            if (t.value("DerivationDescription").toString().startsWith("Nivelux restoration")) {
                const QJsonArray sources = t.value("SourceImageSequence").toArray();
                derived[sources.first()
                            .toObject()
                            .value("ReferencedSOPInstanceUID")
                            .toString()
                            .toStdString()]
                    .push_back(id);
            }
        }
        return derived;
    }

    // The Orthanc IDs of the sources (instances no program derived).
    static std::map<std::string, std::string> sources(const OrthancArchive& archive) {
        // Keyed by SOP Instance UID like derived_by_source(), so that a test can look up one map's
        // key in the other.
        std::map<std::string, std::string> by_uid;
        for (const std::string& id : instances(archive)) {
            const QJsonObject t = tags(archive, id);
            if (!t.value("DerivationDescription").toString().startsWith("Nivelux restoration")) {
                by_uid[t.value("SOPInstanceUID").toString().toStdString()] = id;
            }
        }
        return by_uid;
    }

    // EXPECT is used because ASSERT can't stand in a function that returns a value. After a
    // failure the path is still returned, and the file holds the body that came, or nothing if
    // there was no answer.
    fs::path download(const OrthancArchive& archive, const std::string& id,
                      const std::string& name) {
        const auto answer = archive.get("/instances/" + id + "/file");
        EXPECT_TRUE(answer && answer->status == 200);
        const fs::path path = temp_ / "downloads" / name;
        fs::create_directories(path.parent_path());
        write_file_bytes(path, answer ? answer->body : std::string());
        return path;
    }

    // googletest builds a new fixture for each test, so inputs, downloads, cache and working
    // folders aren't shared between tests.
    TempFolder temp_;
};

// pydicom's reading of what a viewer shows: the pixels' digest, and who and what they are of.
std::string pixels_and_identity(const fs::path& path) {
    // Prints one line with spaces between the fields: the 64 digits of the digest, rows, columns,
    // patient ID, patient name, study UID. The first test cuts this line by position, so the order
    // matters.
    return python_output(
               "import hashlib, sys, pydicom\n"
               "d = pydicom.dcmread(sys.argv[1])\n"
               "print(hashlib.sha256(d.PixelData).hexdigest(), d.Rows, d.Columns,\n"
               "      d.PatientID, d.PatientName, d.StudyInstanceUID)\n",
               path)
        .toStdString();
}

// dciodvfy's errors about a file, each line once.
std::set<std::string> dciodvfy_errors(const fs::path& path) {
    QProcess dciodvfy;
    dciodvfy.start("/usr/bin/dciodvfy", {q(path)});
    EXPECT_TRUE(dciodvfy.waitForFinished(120000));
    std::set<std::string> errors;
    // Both streams are read, so an error line is found whichever of them it was written to.
    const QString all = dciodvfy.readAllStandardError() + dciodvfy.readAllStandardOutput();
    for (const QString& line : all.split('\n')) {
        if (line.startsWith("Error")) {
            errors.insert(line.trimmed().toStdString());
        }
    }
    return errors;
}

TEST_F(OrthancPlugin, EachStoredPhotoGetsTheBatchProgramsDerivedInstanceSeenByDicomWeb) {
    // The p and clahe here have to equal the --p and --clahe given to run_batch below, or the
    // pixel digests would differ.
    OrthancArchive archive("TESTPACS",
                           with_plugin("{\"p\": 0.30, \"clahe\": 2.0, \"Threads\": 2}", true));
    std::vector<DicomSample> samples;
    for (int seed = 1; seed <= 3; ++seed) {
        samples.push_back(photo(seed));
    }
    store(archive, write(samples));

    std::map<std::string, std::string> stored;
    ASSERT_TRUE(eventually([&] {
        stored = sources(archive);
        // The count comes first: with no source listed yet, the loop below would have nothing to
        // check and the wait would end at once.
        if (stored.size() != samples.size()) {
            return false;
        }
        for (const auto& [uid, id] : stored) {
            if (metadata(archive, id, DERIVED).empty()) {
                return false;
            }
        }
        return true;
    })) << archive.log_text();

    const auto derived = derived_by_source(archive);
    // This holds the number of sources that have derived instances; the total of twice the
    // samples, 6 for 3 photos, then leaves no room for anything further.
    ASSERT_EQ(derived.size(), samples.size());
    // No derived instance of a derived instance.
    EXPECT_EQ(instances(archive).size(), 2 * samples.size());
    for (const auto& [uid, id] : stored) {
        ASSERT_EQ(derived.at(uid).size(), 1u) << uid;
        EXPECT_EQ(derived.at(uid)[0], metadata(archive, id, DERIVED));
        // The batch program is given the file as the archive returns it, not the one written for
        // storescu, so both start from the same stored bytes.
        const fs::path source = download(archive, id, id + ".dcm");
        const fs::path in_archive = download(archive, derived.at(uid)[0], id + "-derived.dcm");
        const Outcome batch =
            run_batch({"--p", "0.30", "--clahe", "2.0", "-o", q(temp_ / "batch"), q(source)});
        ASSERT_EQ(batch.exit_code, 0) << batch.err;
        // The batch output is the input's name with a "c" before the extension: <id>.dcm becomes
        // <id>c.dcm.
        const fs::path by_batch = temp_ / "batch" / (id + "c.dcm");
        const std::string expected = pixels_and_identity(by_batch);
        ASSERT_FALSE(expected.empty());
        // The same pixels, patient and study.
        EXPECT_EQ(pixels_and_identity(in_archive), expected);
        // The digest fills positions 0 to 63 and a space follows at 64, so the search from 65
        // finds the space after the rows. From there on, columns, patient and study must equal the
        // source's; the digest is left out because enhancement changes the pixels.
        EXPECT_EQ(expected.substr(expected.find(' ', 65)),
                  pixels_and_identity(source).substr(expected.find(' ', 65)));
        const std::set<std::string> before = dciodvfy_errors(source);
        // Errors the sample itself already has are allowed; only a line that the source's report
        // lacks fails the test.
        for (const std::string& error : dciodvfy_errors(in_archive)) {
            EXPECT_TRUE(before.contains(error)) << "new in the derived instance: " << error;
        }
    }

    // A DICOMweb viewer's search of the study: the photos' series and the derived ones.
    const QJsonArray series =
        json(archive.get(std::string("/dicom-web/studies/") + STUDY_UID + "/series")).array();
    std::set<std::string> descriptions;
    for (const QJsonValue& one : series) {
        // 0008103E is the Series Description, which DICOM's JSON wraps in a "Value" array.
        // "Nivelux restoration" is 19 characters, so left(19) drops what follows it and derived
        // series fall together in the set.
        descriptions.insert(one.toObject()
                                .value("0008103E")
                                .toObject()
                                .value("Value")
                                .toArray()
                                .first()
                                .toString()
                                .left(19)
                                .toStdString());
    }
    EXPECT_GE(series.size(), 2);
    EXPECT_TRUE(descriptions.contains("Nivelux restoration")) << series.size();
    EXPECT_GE(descriptions.size(), 2u);

    const QJsonObject status = json(archive.get("/nivelux/status")).object();
    EXPECT_EQ(status.value("Done").toInt(), 3);
    EXPECT_EQ(status.value("Failed").toInt(), 0);
    EXPECT_EQ(status.value("Settings").toObject().value("clahe").toDouble(), 2.0);
}

// Killed outright at several moments, stopped once, started again each time: in the end every
// source has exactly one derived instance, which its record names.
TEST_F(OrthancPlugin, KilledWhileEnhancingEachSourceEndsWithExactlyOneDerivedInstance) {
    std::vector<DicomSample> samples;
    for (int seed = 1; seed <= 8; ++seed) {
        // 480 by 640 has 100 times the pixels of the default 48 by 64, so enhancing takes longer
        // and the kills are likelier to land on unfinished work.
        samples.push_back(photo(seed, 480, 640));
    }
    // Stored first, then enhanced from the first change on by a plugin that Orthanc starts with:
    // it is killed right after its second derived instance is stored, before its source records
    // it.
    OrthancArchive archive("TESTPACS", with_plugin("{\"Automatic\": false}"));
    // With Automatic off the photos are only stored, so the whole of the work is left for the runs
    // that follow.
    store(archive, write(samples));
    ASSERT_TRUE(archive.stop_within(std::chrono::seconds(60)));
    archive.reconfigure(with_plugin("{\"Threads\": 2, \"EnhanceEarlier\": true}"));
    ::setenv("NIVELUX_TEST_KILL_AFTER_STORE", "2", 1);
    // The child inherits the kill variable at this start. It is unset straight after, so that the
    // later restarts don't end the same way.
    ASSERT_TRUE(archive.restart());
    ::unsetenv("NIVELUX_TEST_KILL_AFTER_STORE");
    // Orthanc has to end by itself here; the test sends no kill until further down.
    ASSERT_TRUE(eventually([&] { return archive.exited(); })) << archive.log_text();

    const auto derived_count = [&] {
        std::size_t count = 0;
        for (const auto& [uid, ids] : derived_by_source(archive)) {
            count += ids.size();
        }
        return count;
    };
    // Killed as the next derived instance appears, then while it starts again.
    ASSERT_TRUE(archive.restart());
    const std::size_t before = derived_count();
    // The two instances stored before the kill must have survived it, including the one whose
    // source had not recorded it.
    EXPECT_GE(before, 2u);
    ASSERT_TRUE(eventually([&] { return derived_count() > before; })) << archive.log_text();
    archive.kill_now();
    ASSERT_TRUE(archive.restart());
    archive.kill_now();
    // Stopped as a service manager stops it, while it enhances: its threads end promptly.
    ASSERT_TRUE(archive.restart());
    const std::size_t later = derived_count();
    // If the 8 derived instances are there already, no further one would appear and the wait could
    // only time out.
    if (later < samples.size()) {
        ASSERT_TRUE(eventually([&] { return derived_count() > later; })) << archive.log_text();
    }
    EXPECT_TRUE(archive.stop_within(std::chrono::seconds(20))) << archive.log_text();

    ASSERT_TRUE(archive.restart());
    std::map<std::string, std::string> stored;
    ASSERT_TRUE(eventually([&] {
        stored = sources(archive);
        if (stored.size() != samples.size()) {
            return false;
        }
        for (const auto& [uid, id] : stored) {
            if (metadata(archive, id, DERIVED).empty()) {
                return false;
            }
        }
        // Metadata on the sources isn't enough: work still queued could add a second derived
        // instance after the check, so the queue must be empty as well.
        return json(archive.get("/nivelux/status")).object().value("Queue").toInt() == 0;
    })) << archive.log_text();
    const auto derived = derived_by_source(archive);
    for (const auto& [uid, id] : stored) {
        ASSERT_TRUE(derived.contains(uid)) << uid;
        // A size of 2 would mean that a restart enhanced a source again though its derived
        // instance was already stored.
        EXPECT_EQ(derived.at(uid).size(), 1u) << uid;
        EXPECT_EQ(metadata(archive, id, DERIVED), derived.at(uid)[0]);
    }
    EXPECT_EQ(derived.size(), samples.size());
    // The working folders the killed runs left are gone; the running one's alone is left.
    int work_folders = 0;
    for (const auto& entry : fs::directory_iterator(temp_ / "tmp")) {
        // The comparison adds 1 for a matching name and 0 otherwise. The archive is still running
        // here, which is why one folder is expected and not none.
        work_folders += entry.path().filename().string().starts_with("nivelux-orthanc-");
    }
    EXPECT_EQ(work_folders, 1);
}

// Instances Orthanc takes but no picture comes out of: each gets the reason in its metadata and
// the log, while Orthanc goes on answering and the good photos are enhanced.
TEST_F(OrthancPlugin, DamagedInstancesAmongGoodOnesSayWhyAndTheRestAreEnhanced) {
    OrthancArchive archive("TESTPACS", with_plugin("{\"Threads\": 2}"));
    std::vector<fs::path> files = write({photo(1), photo(2)});
    // Pairs a file name with the function that writes that kind of damage to a path.
    const std::vector<std::pair<std::string, void (*)(const fs::path&)>> damaged{
        {"cut-short", write_dicom_cut_short},
        {"without-pixels", write_dicom_without_pixels},
        {"huge-declared", write_dicom_huge_declared},
        {"wrong-length", write_dicom_wrong_length},
    };
    std::set<std::string> damaged_ids;
    for (const auto& [name, make] : damaged) {
        const fs::path path = temp_ / (name + ".dcm");
        make(path);
        // Orthanc's own parser refuses some damaged files outright; those it keeps are the test.
        const auto answer = archive.post("/instances", file_bytes(path));
        const std::string id = json(answer).object().value("ID").toString().toStdString();
        // Only instances that were accepted and given an ID are counted, so the later totals
        // follow what this Orthanc keeps rather than the length of the table.
        if (answer && answer->status == 200 && !id.empty()) {
            damaged_ids.insert(id);
        }
    }
    ASSERT_GE(damaged_ids.size(), 2u) << "Orthanc kept too few of the damaged instances";
    store(archive, files);

    ASSERT_TRUE(eventually([&] {
        std::size_t settled = 0;
        for (const std::string& id : instances(archive)) {
            // Adds 1 per instance that has either record. Derived instances are listed too but
            // should have neither, so the target counts sources only: with 4 damaged ones kept, 4
            // + 2 = 6.
            settled +=
                !metadata(archive, id, DERIVED).empty() || !metadata(archive, id, FAILURE).empty();
        }
        return settled == damaged_ids.size() + files.size();
    })) << archive.log_text();
    for (const std::string& id : damaged_ids) {
        const std::string reason = metadata(archive, id, FAILURE);
        EXPECT_FALSE(reason.empty()) << id;
        EXPECT_TRUE(metadata(archive, id, DERIVED).empty()) << id;
        // The log line must carry the same reason as the metadata, for the same instance.
        EXPECT_NE(archive.log_text().find("instance " + id + " not enhanced: " + reason),
                  std::string::npos)
            << id;
    }
    EXPECT_EQ(derived_by_source(archive).size(), files.size());
    EXPECT_EQ(archive.get("/system")->status, 200);
    EXPECT_EQ(json(archive.get("/nivelux/status")).object().value("Failed").toInt(),
              static_cast<int>(damaged_ids.size()));
}

// One request to the enhancing route and what should come back.
struct RouteCase {
    std::string body;
    // Empty for the request made without a login.
    std::string credentials;
    int status;
    // Empty where only the status is checked, as with the 401 cases.
    std::string says;  // in the derived instance's description, or in the error
};

TEST_F(OrthancPlugin, TheRoutesTakeSettingsOnTheGridAndGoThroughAuthentication) {
    OrthancArchive archive("TESTPACS",
                           with_plugin("{\"Automatic\": false}", false,
                                       "\"AuthenticationEnabled\": true, "
                                       "\"RegisteredUsers\": {\"alice\": \"secret\"},"));
    store(archive, write({photo(3)}));
    // sources() and derived_by_source() pass no credentials, so this test lists instances and
    // reads tags directly.
    const std::vector<std::string> stored = instances(archive, CREDENTIALS);
    ASSERT_EQ(stored.size(), 1u);
    const std::string route = "/nivelux/instances/" + stored[0];

    // An empty body takes the settings in force, and a null clahe is accepted. 0.35 lies between
    // the grid's 0.34 and 0.36 and is refused with both named, not rounded. "[0.3]" is valid JSON
    // but not an object.
    const std::vector<RouteCase> cases{
        {R"({"p": 0.30, "q": 0.50, "K": 0.07, "clahe": null})", CREDENTIALS, 200,
         "p=0.30 q=0.50 K=0.070"},
        {R"({"clahe": 1.5})", CREDENTIALS, 200, "CLAHE 1.5"},
        {"", CREDENTIALS, 200, "p=0.34 q=0.60 K=0.040"},
        {R"({"p": 0.30})", "", 401, ""},
        {R"({"p": 0.30})", "alice:wrong", 401, ""},
        {R"({"p": 0.35})", CREDENTIALS, 400, "the nearest are 0.34 and 0.36"},
        {R"({"q": 0.96})", CREDENTIALS, 400, "q must be from 0.02 to 0.94"},
        {R"({"K": "much"})", CREDENTIALS, 400, "K must be a number"},
        {R"({"clahe": 1.7})", CREDENTIALS, 400, "clahe must be one of 0.5, 1.0"},
        {R"({"strength": 2})", CREDENTIALS, 400, "unknown setting \"strength\""},
        {"[0.3]", CREDENTIALS, 400, "JSON object"},
    };
    // Three cases expect 200, and each adds one derived instance to the single source, which makes
    // the 4 instances counted at the end; a refused request must store nothing.
    for (const RouteCase& c : cases) {
        const auto answer = archive.post(route, c.body, c.credentials);
        ASSERT_TRUE(answer) << c.body;
        EXPECT_EQ(answer->status, c.status)
            << c.body << " " << c.credentials << ": " << answer->body;
        const QJsonObject reply = json(answer).object();
        if (c.status == 200) {
            const std::string id = reply.value("ID").toString().toStdString();
            const std::string description = tags(archive, id, CREDENTIALS)
                                                .value("DerivationDescription")
                                                .toString()
                                                .toStdString();
            EXPECT_NE(description.find(c.says), std::string::npos) << description;
        } else if (!c.says.empty()) {
            EXPECT_NE(reply.value("Error").toString().toStdString().find(c.says), std::string::npos)
                << answer->body;
        }
    }
    EXPECT_EQ(archive.post("/nivelux/instances/no-such-instance", "{}", CREDENTIALS)->status, 404);
    EXPECT_EQ(archive.get("/nivelux/status")->status, 401);
    const QJsonObject status = json(archive.get("/nivelux/status", CREDENTIALS)).object();
    // The default of true makes a reply without "Automatic" fail here instead of passing for
    // false.
    EXPECT_EQ(status.value("Automatic").toBool(true), false);
    // Nothing was enhanced but what the route was asked for.
    EXPECT_EQ(instances(archive, CREDENTIALS).size(), 4u);
}

TEST_F(OrthancPlugin, AConfigurationOffTheGridStopsOrthancsStartWithTheReason) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{\"p\": 0.35}", "p=0.35 is not a value the window offers; the nearest are 0.34 and 0.36"},
        {"{\"clahe\": 4.0}", "clahe must be one of 0.5, 1.0, 1.5, 2.0, 2.5, 3.0"},
        {"{\"Treads\": 2}", "unknown option \"Treads\""},
        {"{\"Threads\": 0}", "Threads must be a whole number from 1 to 256, not 0"},
    };
    for (const auto& [block, reason] : cases) {
        OrthancOptions options = with_plugin(block);
        // The archive is expected not to come up, so the object must still be usable afterwards
        // for its state and log.
        options.may_fail = true;
        OrthancArchive archive("TESTPACS", options);
        EXPECT_FALSE(archive.running()) << block;
        // The reason is matched together with the prefix naming the block, so that the log tells
        // an administrator where to look. "Treads" shows that a misspelt option is refused rather
        // than ignored.
        EXPECT_NE(archive.log_text().find(
                      "Nivelux: the configuration's \"Nivelux\" block is refused: " + reason),
                  std::string::npos)
            << archive.log_text();
    }
}

}  // namespace
}  // namespace nivelux
