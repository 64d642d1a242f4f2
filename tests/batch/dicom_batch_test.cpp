// nivelux-batch on DICOM sources: the options that name an archive, which files a folder walk
// takes and what their outputs are called, every frame enhanced, and the outputs stored in a real
// archive (Debian's Orthanc, started by the test), with a failed send kept and sent by --resume.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_options.h"
#include "batch/batch_process.h"
#include "batch/input_files.h"
#include "batch/on_this_thread.h"
#include "batch/output_plan.h"
#include "batch/python_readers.h"
#include "support/class_sources.h"
#include "support/dicom_samples.h"
#include "support/file_bytes.h"
#include "support/orthanc_archive.h"
#include "support/silent_peer.h"
#include "support/status_archive.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// ---- The options ----

struct PeerCase {
    QStringList arguments;
    std::string host;
    int port;
    std::string calling;
    std::string called;
};

TEST(DicomOptions, NameTheArchiveAndBothTitles) {
    TempFolder temp;
    const QString folder = q(temp.path());
    const std::vector<PeerCase> cases = {
        {{"--send", "127.0.0.1:104", folder}, "127.0.0.1", 104, "NIVELUX", "ANY-SCP"},
        {{"--send", "pacs.clinic:1", "--aet", "A", "--called-aet", "SIXTEEN_LETTERS!", folder},
         "pacs.clinic",
         1,
         "A",
         "SIXTEEN_LETTERS!"},
        {{"--called-aet", "PACS", "--aet", "EYE CAM 2", "--send", "pacs:65535", folder},
         "pacs",
         65535,
         "EYE CAM 2",
         "PACS"},
    };
    for (const PeerCase& c : cases) {
        const CommandLine line = parse_command_line(QStringList{"nivelux-batch"} + c.arguments);
        const std::string arguments = c.arguments.join(' ').toStdString();
        ASSERT_EQ(line.action, CommandLine::Action::run) << arguments << ": " << line.text;
        ASSERT_TRUE(line.options.send) << arguments;
        EXPECT_EQ(line.options.send->host, c.host) << arguments;
        EXPECT_EQ(line.options.send->port, c.port) << arguments;
        EXPECT_EQ(line.options.send->calling_aet, c.calling) << arguments;
        EXPECT_EQ(line.options.send->called_aet, c.called) << arguments;
    }
    EXPECT_FALSE(parse_command_line({"nivelux-batch", folder}).options.send);
}

// ---- The folder walk and the outputs' names ----

// Smooth shading with some texture, as a photo has, different for each seed and frame. Made pixel
// by pixel: OpenCV's parallel filters would start threads in the test that ThreadSanitizer, which
// does not see inside their pool, takes for races.
DicomSample sample_of(int seed, int frames = 1) {
    DicomSample sample;
    cv::RNG rng(seed);
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame(24, 32, CV_8UC3);
        for (int r = 0; r < frame.rows; ++r) {
            for (int c = 0; c < frame.cols; ++c) {
                const double x = static_cast<double>(c) / frame.cols;
                const double y = static_cast<double>(r) / frame.rows;
                const double wave = 25 * std::sin(9 * x * y + seed + i);
                frame.at<cv::Vec3b>(r, c) = {
                    cv::saturate_cast<uchar>(120 + 60 * x + wave + rng.uniform(-8, 8)),
                    cv::saturate_cast<uchar>(70 + 50 * y - wave + rng.uniform(-8, 8)),
                    cv::saturate_cast<uchar>(40 + 30 * x * y + rng.uniform(-8, 8))};
            }
        }
        sample.frames.push_back(frame);
    }
    return sample;
}

void write_instance(const fs::path& path, const DicomSample& sample) {
    fs::create_directories(path.parent_path());
    write_dicom_sample(path, sample);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Archives export instances as .dcm files, with no extension at all or named by their UIDs; the
// folder's index (DICOMDIR) and other files without an extension are no pictures.
TEST(DicomFolderWalk, TakesDicomFilesByNameOrMarkAndKeepsTheirOutputsDicom) {
    TempFolder temp;
    const fs::path scans = temp / "scans";
    fs::create_directories(scans);
    for (const char* name : {"a.dcm", "B.DCM", "IM0001", "1.2.840.99.7"}) {
        write_dicom_sample(scans / name, sample_of(1));
    }
    cv::imwrite((scans / "photo.png").string(), sample_of(2).frames[0]);
    write_bytes(scans / "NOTES", "left eye, visit 7; no DICM mark here at all, none whatsoever");
    write_bytes(scans / "short", "DICM");
    write_bytes(scans / "DICOMDIR", std::string(128, '\0') + "DICM" + std::string(64, '\0'));
    // Media directories named otherwise are told by their header.
    write_dicom_media_directory(scans / "DICOMDIR-bigEnd");
    write_dicom_media_directory(scans / "DICOMDIR-empty.dcm");

    const InputFiles found = collect_input_files({scans});
    std::vector<SourceFile> images = found.images;
    plan_outputs(images, temp / "out", "p");

    std::map<std::string, std::string> outputs;
    for (const SourceFile& file : images) {
        outputs[file.path.filename().string()] =
            file.output.lexically_relative(temp.path()).string();
    }
    EXPECT_EQ(outputs, (std::map<std::string, std::string>{
                           {"1.2.840.99.7", "out/1.2.840.99.7p.dcm"},
                           {"B.DCM", "out/Bp.DCM"},
                           {"IM0001", "out/IM0001p.dcm"},
                           {"a.dcm", "out/ap.dcm"},
                           {"photo.png", "out/photop.png"},
                       }));
    std::set<std::string> skipped;
    for (const fs::path& file : found.skipped) {
        skipped.insert(file.filename().string());
    }
    EXPECT_EQ(skipped, (std::set<std::string>{"NOTES", "short"}));
    std::set<std::string> directories;
    for (const fs::path& file : found.media_directories) {
        directories.insert(file.filename().string());
    }
    EXPECT_EQ(directories,
              (std::set<std::string>{"DICOMDIR", "DICOMDIR-bigEnd", "DICOMDIR-empty.dcm"}));
}

// An exported folder's media directories are passed over and counted, never failures.
TEST(DicomBatch, PassesOverMediaDirectoriesAndCountsThem) {
    TempFolder temp;
    write_instance(temp / "in" / "IM0001", sample_of(1));
    write_dicom_media_directory(temp / "in" / "DICOMDIR");
    write_dicom_media_directory(temp / "in" / "DICOMDIR-bigEnd");
    fs::create_directories(temp / "in" / "sub");
    write_dicom_media_directory(temp / "in" / "sub" / "DICOMDIR-empty.dcm");

    const Outcome run = run_batch({"-o", q(temp / "out"), q(temp / "in")});

    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Done: 1, failed: 0, skipped: 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Skipped, DICOM media directories (DICOMDIR): 3"), std::string::npos)
        << run.err;
}

// Damaged instances fail with a cause in plain words, never GDCM's assertion (its source file and
// line); a valid 12-bit JPEG instance has no warning, and a failed file counts as no warned one.
TEST(DicomBatch, GivesPlainReasonsAndNoStrayWarnings) {
    TempFolder temp;
    const fs::path regressions =
        fs::path(NIVELUX_SOURCE_DIR) / "fuzz" / "regressions" / "fuzz_dicom";
    fs::create_directories(temp / "in");
    for (const auto& entry : fs::directory_iterator(regressions)) {
        fs::copy_file(entry.path(), temp / "in" / (entry.path().filename().string() + ".dcm"));
    }
    DicomSample twelve;
    cv::Mat grey(24, 32, CV_16U);
    cv::randu(grey, 0, 4096);
    twelve.frames = {grey};
    twelve.photometric = "MONOCHROME2";
    twelve.bits_stored = 12;
    twelve.transfer_syntax = JPEG_EXTENDED;
    twelve.sop_class = OP_16_BIT_SOP_CLASS;
    write_instance(temp / "in" / "twelve.dcm", twelve);

    const Outcome run = run_batch({"-o", q(temp / "out"), q(temp / "in")});

    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    for (const std::string& text :
         {run.out, run.err, file_bytes(temp / "out" / "nivelux-manifest.csv")}) {
        EXPECT_EQ(text.find("Source/"), std::string::npos) << text;
        EXPECT_EQ(text.find(".cxx"), std::string::npos) << text;
        EXPECT_EQ(text.find("precision"), std::string::npos) << text;
    }
    EXPECT_NE(run.out.find("done " + (temp / "in" / "twelve.dcm").string()), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("warning "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("failed: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("with warnings"), std::string::npos) << run.err;
    for (const Row& row : read_csv(temp / "out" / "nivelux-manifest.csv")) {
        if (row.at("status") == "failed") {
            const std::string& reason = row.at("reason");
            EXPECT_TRUE(reason.rfind("damaged DICOM data", 0) == 0 ||
                        reason == "DICOM data cut short" ||
                        reason == "DICOM pixels this program cannot decode")
                << reason;
        }
    }
}

// ---- The program ----

// An instance's tags as pydicom reads them, by keyword.
QJsonObject dicom_tags(const fs::path& path) {
    const QByteArray json = python_output(
        "import json, sys, pydicom\n"
        "d = pydicom.dcmread(sys.argv[1])\n"
        "json.dump({k: str(d.get(k, '')) for k in ('PatientID', 'StudyInstanceUID',\n"
        "    'SeriesInstanceUID', 'SOPInstanceUID', 'NumberOfFrames',\n"
        "    'PhotometricInterpretation', 'SOPClassUID')}, sys.stdout)\n",
        {q(path)});
    return QJsonDocument::fromJson(json).object();
}

// The frames of an instance as pydicom decodes them, each RGB, written raw to `prefix`N.
std::vector<cv::Mat> dicom_frames(const fs::path& path, const fs::path& prefix) {
    const QByteArray shape = python_output(
        "import sys, pydicom, numpy\n"
        "a = pydicom.dcmread(sys.argv[1]).pixel_array\n"
        "a = a if int(pydicom.dcmread(sys.argv[1]).get('NumberOfFrames', 1)) > 1 else a[None]\n"
        "for i, f in enumerate(a):\n"
        "    numpy.ascontiguousarray(f, dtype=numpy.uint8).tofile(sys.argv[2] + str(i))\n"
        "print(a.shape[0], a.shape[1], a.shape[2])\n",
        {q(path), q(prefix)});
    const QStringList numbers = QString(shape).split(' ');
    std::vector<cv::Mat> frames;
    if (numbers.size() != 3) {
        ADD_FAILURE() << "pydicom read no frames from " << path;
        return frames;
    }
    for (int i = 0; i < numbers[0].toInt(); ++i) {
        const std::string bytes = file_bytes(prefix.string() + std::to_string(i));
        cv::Mat frame(numbers[1].toInt(), numbers[2].trimmed().toInt(), CV_8UC3);
        EXPECT_EQ(bytes.size(), frame.total() * 3);
        std::copy_n(bytes.begin(), std::min(bytes.size(), frame.total() * 3), frame.data);
        frames.push_back(frame);
    }
    return frames;
}

// What the window's restoration makes of a frame given in RGB, in RGB.
cv::Mat restored_rgb(const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::Mat restored = restored_on_this_thread(bgr, 0.34, 0.60, 0.04);
    cv::cvtColor(restored, restored, cv::COLOR_BGR2RGB);
    return restored;
}

// A stereo pair is two frames of one instance: each is enhanced on its own, in its place.
// A damaged instance fails with its cause and leaves nothing behind, and one whose header alone is
// too large for memory is refused before a decode; the good one beside them is enhanced.
TEST(DicomBatch, TellsWhyDamagedInstancesFailed) {
    TempFolder temp;
    write_instance(temp / "in" / "good.dcm", sample_of(1));
    write_dicom_cut_short(temp / "in" / "cut.dcm");
    write_dicom_without_pixels(temp / "in" / "nopixels.dcm");
    write_dicom_huge_declared(temp / "in" / "huge.dcm");

    const Outcome run = run_batch({"-o", q(temp / "out"), q(temp / "in")});

    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    std::map<std::string, std::string> reasons;
    for (const Row& row : read_csv(temp / "out" / "nivelux-manifest.csv")) {
        reasons[fs::path(row.at("source")).filename().string()] =
            row.at("status") + ": " + row.at("reason");
    }
    EXPECT_EQ(reasons["good.dcm"], "done: ");
    EXPECT_EQ(reasons["cut.dcm"], "failed: DICOM data cut short");
    EXPECT_EQ(reasons["nopixels.dcm"].rfind("failed: ", 0), 0u) << reasons["nopixels.dcm"];
    EXPECT_EQ(reasons["huge.dcm"], "failed: too large for the memory available");
    std::set<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(temp / "out")) {
        outputs.insert(entry.path().filename().string());
    }
    EXPECT_EQ(outputs, (std::set<std::string>{"goodp.dcm", "nivelux-manifest.csv"}));
}

TEST(DicomBatch, EnhancesEveryFrameOfAStereoPair) {
    TempFolder temp;
    const DicomSample pair = sample_of(3, 2);
    write_instance(temp / "in" / "IM0001", pair);

    const Outcome run = run_batch({"-o", q(temp / "out"), q(temp / "in")});

    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const fs::path output = temp / "out" / "IM0001p.dcm";
    ASSERT_TRUE(fs::exists(output)) << run.out;
    EXPECT_EQ(dicom_tags(output)["NumberOfFrames"].toString(), "2");
    const std::vector<cv::Mat> frames = dicom_frames(output, temp / "frame");
    ASSERT_EQ(frames.size(), 2u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(cv::norm(frames[i], restored_rgb(pair.frames[i]), cv::NORM_INF), 0.0) << i;
    }
    EXPECT_GT(cv::norm(frames[0], frames[1], cv::NORM_INF), 0.0);
}

// Sources of other classes, big-endian ones and a grey photo among them: every derived instance
// is one dciodvfy finds nothing new in, a grey source's CLAHE version is grey (one channel in a
// PNG, MONOCHROME2 in DICOM), and a source no class for derived pictures holds fails with the
// reason.
TEST(DicomBatch, WritesAValidDerivedInstanceOfEveryClass) {
    TempFolder temp;
    const std::vector<std::string> kinds{"ct_12_bit_signed", "ct_big_endian", "sc_rgb_big_endian",
                                         "us_multi_frame_grey", "sc_word_frames_12_bit"};
    fs::create_directories(temp / "in");
    for (const std::string& kind : kinds) {
        make_class_source(kind, temp / "in" / (kind + ".dcm"));
    }
    make_class_source("us_multi_frame_rgb_16_bit", temp / "in" / "deep.dcm");
    cv::Mat grey(48, 64, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y) {
        for (int x = 0; x < grey.cols; ++x) {
            grey.at<uchar>(y, x) =
                cv::saturate_cast<uchar>(30 + 3 * x + ((x - 30) * (y - 20) & 15));
        }
    }
    ASSERT_TRUE(cv::imwrite((temp / "in" / "grey.png").string(), grey));

    const Outcome run = run_batch({"--clahe", "2.0", "-o", q(temp / "out"), q(temp / "in")});

    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;  // the deep one
    std::map<std::string, std::string> reasons;
    for (const Row& row : read_csv(temp / "out" / "nivelux-manifest.csv")) {
        reasons[fs::path(row.at("source")).filename().string()] =
            row.at("status") + ": " + row.at("reason");
    }
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(reasons[kind + ".dcm"], "done: ");
        const fs::path output = temp / "out" / (kind + "c.dcm");
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(new_dciodvfy_errors(temp / "in" / (kind + ".dcm"), output),
                  std::set<std::string>{});
    }
    const QJsonObject big_endian_ct = dicom_tags(temp / "out" / "ct_big_endianc.dcm");
    EXPECT_EQ(big_endian_ct["PhotometricInterpretation"].toString(), "MONOCHROME2");
    EXPECT_EQ(big_endian_ct["SOPClassUID"].toString(), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(reasons["deep.dcm"],
              "failed: no DICOM class for derived pictures holds 2 frames of 16-bit colour");
    EXPECT_EQ(reasons["grey.png"], "done: ");
    EXPECT_EQ(cv::imread((temp / "out" / "greyc.png").string(), cv::IMREAD_UNCHANGED).channels(),
              1);
}

// ---- The archive ----

class DicomArchive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OrthancArchive::installed()) {
            GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh --tests installs it)";
        }
    }

    QString peer(const OrthancArchive& archive) const {
        return QStringLiteral("127.0.0.1:%1").arg(archive.dicom_port());
    }

    QJsonDocument rest_json(const OrthancArchive& archive, const std::string& target) const {
        const std::optional<HttpAnswer> answer = archive.get(target);
        EXPECT_TRUE(answer && answer->status == 200) << target;
        return answer ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                      : QJsonDocument();
    }

    // The tags of every instance the archive holds, by SOP Instance UID.
    std::map<std::string, QJsonObject> stored(const OrthancArchive& archive) const {
        std::map<std::string, QJsonObject> instances;
        for (const QJsonValue& id : rest_json(archive, "/instances").array()) {
            const QJsonObject tags =
                rest_json(archive, "/instances/" + id.toString().toStdString() + "/tags?simplify")
                    .object();
            instances[tags["SOPInstanceUID"].toString().toStdString()] = tags;
        }
        return instances;
    }

    TempFolder temp_;
    const fs::path in_ = temp_ / "in";
    const fs::path out_ = temp_ / "out";
};

// One patient's visit: both eyes, the left one a stereo pair, in one study.
TEST_F(DicomArchive, StoresEachDerivedInstanceInTheSourcesStudy) {
    const std::map<std::string, std::string> laterality = {{"OD", "R"}, {"OS", "L"}};
    for (const auto& [eye, side] : laterality) {
        DicomSample sample = sample_of(eye == "OD" ? 4 : 5, eye == "OD" ? 1 : 2);
        sample.patient_id = "PID-0042";
        sample.study_instance_uid = "2.25.31415926535";
        sample.laterality = side;
        write_instance(in_ / "visit" / eye, sample);
    }
    OrthancArchive archive;

    const Outcome run =
        run_batch({"--send", peer(archive), "--called-aet", "TESTPACS", "-o", q(out_), q(in_)});

    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* eye : {"OD", "OS"}) {
        const std::string line = "done " + (in_ / "visit" / eye).string() + " -> " +
                                 (out_ / "visit" / (std::string(eye) + "p.dcm")).string() +
                                 " (sent to " + peer(archive).toStdString() + ")\n";
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    for (const Row& row : read_csv(out_ / "nivelux-manifest.csv")) {
        EXPECT_EQ(row.at("sent"), "sent") << row.at("source");
    }
    const std::map<std::string, QJsonObject> instances = stored(archive);
    ASSERT_EQ(instances.size(), 2u);
    for (const char* eye : {"OD", "OS"}) {
        SCOPED_TRACE(eye);
        const QJsonObject source = dicom_tags(in_ / "visit" / eye);
        const QJsonObject output = dicom_tags(out_ / "visit" / (std::string(eye) + "p.dcm"));
        const auto found = instances.find(output["SOPInstanceUID"].toString().toStdString());
        ASSERT_NE(found, instances.end());
        const QJsonObject& tags = found->second;
        EXPECT_EQ(tags["PatientID"].toString(), "PID-0042");
        EXPECT_EQ(tags["StudyInstanceUID"].toString(), "2.25.31415926535");
        EXPECT_FALSE(tags["SeriesInstanceUID"].toString().isEmpty());
        EXPECT_NE(tags["SeriesInstanceUID"], source["SeriesInstanceUID"]);
        EXPECT_NE(tags["SOPInstanceUID"], source["SOPInstanceUID"]);
        // Derived from the source; what follows DERIVED is the SOP class's to say.
        EXPECT_EQ(tags["ImageType"].toString().split('\\').value(0), "DERIVED")
            << tags["ImageType"].toString().toStdString();
        EXPECT_TRUE(tags["SeriesDescription"].toString().contains("p=0.34 q=0.60 K=0.040"))
            << tags["SeriesDescription"].toString().toStdString();
        EXPECT_EQ(tags["NumberOfFrames"].toString(), eye == std::string("OS") ? "2" : "1");
    }
}

// A send that fails loses nothing: the output stays and is counted, the exit status says it, and
// a resumed run sends the very file, without enhancing its source again, once the archive is up.
TEST_F(DicomArchive, KeepsAnOutputItCouldNotSendAndResumeSendsIt) {
    write_instance(in_ / "IM0001", sample_of(6));
    const fs::path output = out_ / "IM0001p.dcm";
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(free_loopback_port());

    const Outcome failed = run_batch({"--send", closed, "-o", q(out_), q(in_)});

    EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
    const std::string refused = "association not made: connection refused";
    EXPECT_NE(failed.out.find("done " + (in_ / "IM0001").string() + " -> " + output.string() +
                              "\nwarning " + (in_ / "IM0001").string() + ": not sent to " +
                              closed.toStdString() + ": " + refused + "\n"),
              std::string::npos)
        << failed.out;
    ASSERT_TRUE(fs::exists(output));
    const std::string written = file_bytes(output);
    std::vector<Row> rows = read_csv(out_ / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("status"), "done");
    EXPECT_EQ(rows[0].at("sent"), refused);

    OrthancArchive archive;
    const QStringList resume = {"--resume", "--send", peer(archive), "--called-aet",
                                "TESTPACS", "-o",     q(out_),       q(in_)};
    const Outcome resumed = run_batch(resume);

    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("(sent to " + peer(archive).toStdString() + ")"), std::string::npos)
        << resumed.out;
    EXPECT_EQ(file_bytes(output), written);
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(out_)) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"IM0001p.dcm", "nivelux-manifest.csv"}));
    const std::map<std::string, QJsonObject> instances = stored(archive);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances.begin()->first,
              dicom_tags(output)["SOPInstanceUID"].toString().toStdString());
    rows = read_csv(out_ / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("status"), "done earlier");
    EXPECT_EQ(rows[1].at("sent"), "sent");

    // Once the archive has it, nothing is left to send.
    const Outcome again = run_batch(resume);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("sent to"), std::string::npos) << again.out;
    rows = read_csv(out_ / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].at("status"), "done earlier");
    EXPECT_EQ(rows[2].at("sent"), "");
}

// A run killed between an output's rename and its row never sent it: the resumed run adopts the
// output, as it does any such one, and sends it.
TEST_F(DicomArchive, SendsTheOutputOfARunKilledBeforeItsRow) {
    write_instance(in_ / "IM0001", sample_of(8));
    const fs::path output = out_ / "IM0001p.dcm";
    QProcess killed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NIVELUX_TEST_KILL_AFTER_RENAME", "1");
    killed.setProcessEnvironment(environment);
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(free_loopback_port());
    killed.start(QStringLiteral(NIVELUX_BATCH_PATH), {"--send", closed, "-o", q(out_), q(in_)});
    ASSERT_TRUE(killed.waitForFinished(300000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(fs::exists(output));
    const std::string written = file_bytes(output);

    OrthancArchive archive;
    const Outcome resumed = run_batch(
        {"--resume", "--send", peer(archive), "--called-aet", "TESTPACS", "-o", q(out_), q(in_)});

    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("done " + (in_ / "IM0001").string() + " -> " + output.string() +
                               " (sent to " + peer(archive).toStdString() + ")\n"),
              std::string::npos)
        << resumed.out;
    EXPECT_EQ(file_bytes(output), written);
    const std::map<std::string, QJsonObject> instances = stored(archive);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances.begin()->first,
              dicom_tags(output)["SOPInstanceUID"].toString().toStdString());
    const std::vector<Row> rows = read_csv(out_ / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("status"), "done");
    EXPECT_EQ(rows[0].at("sent"), "sent");
}

// With nothing DICOM among the sources, --send has nothing to send, and an archive that is not
// there does not matter.
TEST_F(DicomArchive, SendsNothingWithoutDicomSources) {
    cv::imwrite((temp_ / "fundus.png").string(), sample_of(7).frames[0]);
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(free_loopback_port());

    const Outcome run = run_batch({"--send", closed, q(temp_ / "fundus.png")});

    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("done " + (temp_ / "fundus.png").string() + " -> " +
                           (temp_ / "fundusp.png").string() + "\n"),
              std::string::npos)
        << run.out;
    const std::vector<Row> rows = read_csv(temp_ / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("sent"), "");
}

// ---- An archive that is slow, silent or answers warnings ----

// The archive's steps get `seconds` each instead of 30 (the tests' own seam).
QProcessEnvironment send_timeout(int seconds) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NIVELUX_TEST_SEND_TIMEOUT", QString::number(seconds));
    return environment;
}

std::vector<fs::path> write_instances(const fs::path& folder, int count) {
    std::vector<fs::path> outputs;
    for (int i = 0; i < count; ++i) {
        const std::string name = "IM000" + std::to_string(i);
        write_instance(folder / name, sample_of(20 + i));
        outputs.push_back(name + "p.dcm");
    }
    return outputs;
}

// An archive that takes the connection and never answers is waited for once, beside the
// enhancement, not once per output: the outputs after it are left unsent without asking it
// again, the summary lists each, and a resumed run sends each once the archive is back.
TEST_F(DicomArchive, WaitsForASilentArchiveOnceAndResumeSendsEveryOutput) {
    const std::vector<fs::path> outputs = write_instances(in_, 10);
    const SilentPeer silent;
    const QString peer_name = QStringLiteral("127.0.0.1:%1").arg(silent.port());
    constexpr int timeout = 5;

    const Outcome run =
        run_batch({"-j", "2", "--send", peer_name, "-o", q(out_), q(in_)}, send_timeout(timeout));

    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string waited = "association not made: no answer within 5 s";
    const std::vector<Row> rows = read_csv(out_ / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), outputs.size());
    int asked = 0;
    for (const Row& row : rows) {
        EXPECT_EQ(row.at("status"), "done") << row.at("source");
        if (row.at("sent") == waited) {
            ++asked;
        } else {
            EXPECT_EQ(
                row.at("sent"),
                "not tried: the archive did not answer for an earlier output (" + waited + ")");
        }
    }
    EXPECT_EQ(asked, 1);
    // The summary, on the terminal's stream, lists each.
    const std::size_t listed = run.err.find("Not sent to " + peer_name.toStdString());
    ASSERT_NE(listed, std::string::npos) << run.err;
    for (const fs::path& output : outputs) {
        EXPECT_NE(run.err.find("  " + (out_ / output).string() + ": ", listed), std::string::npos)
            << output;
    }

    OrthancArchive archive;
    const Outcome resumed = run_batch(
        {"--resume", "--send", peer(archive), "--called-aet", "TESTPACS", "-o", q(out_), q(in_)});

    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    std::set<std::string> written;
    for (const fs::path& output : outputs) {
        written.insert(dicom_tags(out_ / output)["SOPInstanceUID"].toString().toStdString());
        const std::string line =
            (out_ / output).string() + " (sent to " + peer(archive).toStdString() + ")\n";
        EXPECT_EQ(resumed.out.find(line), resumed.out.rfind(line)) << output;
        EXPECT_NE(resumed.out.find(line), std::string::npos) << resumed.out;
    }
    std::set<std::string> in_archive;
    for (const auto& [uid, tags] : stored(archive)) {
        in_archive.insert(uid);
    }
    EXPECT_EQ(in_archive, written);
    const std::vector<Row> all_rows = read_csv(out_ / "nivelux-manifest.csv");
    ASSERT_EQ(all_rows.size(), 2 * outputs.size());
    for (std::size_t i = outputs.size(); i < all_rows.size(); ++i) {
        EXPECT_EQ(all_rows[i].at("sent"), "sent") << all_rows[i].at("source");
    }
}

// Ctrl-C while a send waits for a silent archive ends the run at once: every output is kept and
// recorded as not sent, for --resume --send.
TEST(DicomSend, InterruptEndsASendWaitingForTheArchive) {
    TempFolder temp;
    const std::vector<fs::path> outputs = write_instances(temp / "in", 3);
    const SilentPeer silent;
    QProcess process;
    process.setProcessEnvironment(send_timeout(600));
    process.start(QStringLiteral(NIVELUX_BATCH_PATH),
                  {"--send", QStringLiteral("127.0.0.1:%1").arg(silent.port()), "-o",
                   q(temp / "out"), q(temp / "in")});
    ASSERT_TRUE(process.waitForStarted());
    // Every output is written while the first send waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto all_written = [&] {
        return std::all_of(outputs.begin(), outputs.end(),
                           [&](const fs::path& o) { return fs::exists(temp / "out" / o); });
    };
    while (!all_written() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
    }
    ASSERT_TRUE(all_written());

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);

    // Far within the archive's 600 s (or the usual 30): the send did not wait for it. Ending
    // takes a fraction of a second; the bound is for a loaded machine.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 130);
    const std::vector<Row> rows = read_csv(temp / "out" / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), outputs.size());
    for (const Row& row : rows) {
        EXPECT_EQ(row.at("status"), "done") << row.at("source");
        EXPECT_NE(row.at("sent"), "");
        EXPECT_NE(row.at("sent"), "sent");
    }
}

// An association carries many outputs, not one each, and a warning status (the archive stored
// the instance, coercing some element) counts as sent: a resumed run has nothing to send again.
// The sender lets an association go after a while with nothing to send, so a worker held up for
// that long (on a loaded or instrumented machine) makes it open another for the outputs after.
TEST(DicomSend, SendsARunsOutputsOnFewAssociationsAndCountsWarningsAsSent) {
    TempFolder temp;
    const std::vector<fs::path> outputs = write_instances(temp / "in", 6);
    const StatusArchive archive(0xB000);
    const QStringList arguments = {
        "-j",           "2",        "--send", QStringLiteral("127.0.0.1:%1").arg(archive.port()),
        "--called-aet", "TESTPACS", "-o",     q(temp / "out"),
        q(temp / "in")};

    const Outcome run = run_batch(arguments);

    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const Row& row : read_csv(temp / "out" / "nivelux-manifest.csv")) {
        EXPECT_EQ(row.at("sent"), "sent") << row.at("source");
    }
    // The archive logs the last release a moment after the program has gone.
    std::vector<std::string> events = archive.events_once(outputs.size() + 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((events.empty() || events.back() != "release") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
        events = archive.events();
    }
    std::set<std::string> stored;
    std::size_t associations = 0;
    bool open = false;
    for (const std::string& event : events) {
        if (event == "association NIVELUX TESTPACS") {
            EXPECT_FALSE(open) << ::testing::PrintToString(events);
            open = true;
            ++associations;
        } else if (event == "release") {
            EXPECT_TRUE(open) << ::testing::PrintToString(events);
            open = false;
        } else {
            EXPECT_TRUE(open && event.rfind("store ", 0) == 0) << ::testing::PrintToString(events);
            stored.insert(event.substr(6));
        }
    }
    EXPECT_FALSE(open) << ::testing::PrintToString(events);
    EXPECT_GE(associations, 1u);
    EXPECT_LT(associations, outputs.size()) << ::testing::PrintToString(events);
    std::set<std::string> written;
    for (const fs::path& output : outputs) {
        written.insert(
            dicom_tags(temp / "out" / output)["SOPInstanceUID"].toString().toStdString());
    }
    EXPECT_EQ(stored, written);

    QStringList resume = arguments;
    resume.prepend("--resume");
    const Outcome resumed = run_batch(resume);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_EQ(resumed.out.find("sent to"), std::string::npos) << resumed.out;
    EXPECT_EQ(archive.events(), events);
}

}  // namespace
}  // namespace nivelux
