// nivelux-batch on a machine that misbehaves: a disk that fills, an output folder removed under
// the run, sources and manifests that are not files.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "batch/batch_process.h"
#include "batch/python_readers.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Noise compresses badly, so that each output takes its size in pages of a small disk.
void add_photos(const fs::path& folder, int count, int rows = 40, int cols = 48) {
    fs::create_directories(folder);
    cv::RNG rng(7);
    for (int i = 0; i < count; ++i) {
        cv::Mat photo(rows, cols, CV_8UC3);
        rng.fill(photo, cv::RNG::UNIFORM, 0, 256);
        ASSERT_TRUE(cv::imwrite((folder / cv::format("img%03d.png", i)).string(), photo));
    }
}

std::set<std::string> image_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->path().extension() == ".png") {
            names.insert(it->path().filename().string());
        }
    }
    return names;
}

// The number of fields of each line, header first, as Python's csv module splits them.
std::vector<int> field_counts(const fs::path& path) {
    const QByteArray text = python_output(
        "import csv, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    print(' '.join(str(len(r)) for r in csv.reader(f)))\n",
        path);
    std::vector<int> counts;
    for (const QString& count : QString(text).split(' ', Qt::SkipEmptyParts)) {
        counts.push_back(count.trimmed().toInt());
    }
    return counts;
}

// A tmpfs of a given size mounted on a temporary folder, for as long as the object lives; only
// where this process may mount one (as root, outside a container that forbids it).
class SmallDisk {
public:
    SmallDisk(const fs::path& at, int kib) : at_(at) {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    bool grow(int kib) {
        const std::string options = "size=" + std::to_string(kib) + "k";
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

class MisbehavingMachine : public ::testing::Test {
protected:
    TempFolder temp_;
};

// The disk fills at another moment of the run for each size: during an output, between an
// output and its row, while a row is written. Whatever the moment, the run says which file it
// could not write and why, exits 1, leaves no torn row, and once space is freed a resumed run
// ends with what a run on a roomy disk gives.
TEST_F(MisbehavingMachine, AFullDiskStopsTheRunAndAResumedRunEndsItAsACleanRunWould) {
    const fs::path sources = temp_ / "photos";
    add_photos(sources, 40);
    const fs::path clean = temp_ / "clean";
    const Outcome reference = run_batch({"--jobs", "1", "-o", q(clean), q(sources)});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::set<std::string> expected = image_names(clean);
    ASSERT_EQ(expected.size(), 40u);

    for (const int kib : {40, 72, 104, 136, 168, 200}) {
        SCOPED_TRACE(kib);
        const fs::path disk = temp_ / ("disk" + std::to_string(kib));
        SmallDisk small(disk, kib);
        if (!small.mounted()) {
            GTEST_SKIP() << "this process may not mount a tmpfs";
        }
        const fs::path out = disk / "out";
        const fs::path manifest = out / "nivelux-manifest.csv";
        const Outcome full = run_batch({"--jobs", "1", "-o", q(out), q(sources)});
        EXPECT_EQ(full.exit_code, 1) << full.err;
        const std::string stopped = "nivelux-batch: stopped: could not write " + out.string();
        const std::size_t said = full.err.find(stopped);
        ASSERT_NE(said, std::string::npos) << full.err;
        EXPECT_NE(full.err.find(": No space left on device", said), std::string::npos) << full.err;
        if (fs::exists(manifest)) {
            const std::vector<int> counts = field_counts(manifest);
            for (const int count : counts) {
                EXPECT_EQ(count, counts.front()) << "a torn row";
            }
        }

        ASSERT_TRUE(small.grow(16 * 1024));
        const Outcome resumed = run_batch({"--jobs", "1", "--resume", "-o", q(out), q(sources)});
        ASSERT_EQ(resumed.exit_code, 0) << full.err << resumed.err;
        EXPECT_EQ(image_names(out), expected);
        for (const std::string& name : expected) {
            EXPECT_EQ(file_bytes(out / name), file_bytes(clean / name)) << name;
        }
        std::map<std::string, int> done;
        for (const Row& row : read_csv(manifest)) {
            done[fs::path(row.at("source")).filename().string()] += row.at("status") == "done";
        }
        EXPECT_EQ(done.size(), 40u);
        for (const auto& [source, rows] : done) {
            EXPECT_EQ(rows, 1) << source;
        }
    }
}

// The manifest and the journal take turns: their headers, then for each photo its journal row
// before the output's rename and its manifest row after. A disk that fills half-way through each
// row in turn (the program's test hook): the run names the file it could not write and why,
// exits 1, leaves no torn row and no output that neither file records, and a resumed run ends
// with what an uninterrupted run gives.
TEST_F(MisbehavingMachine, ARowCutOffByAFullDiskAtAnyPointIsTakenBackAndResumed) {
    const fs::path sources = temp_ / "photos";
    add_photos(sources, 5);
    const fs::path clean = temp_ / "clean";
    ASSERT_EQ(run_batch({"--jobs", "1", "-o", q(clean), q(sources)}).exit_code, 0);
    const std::set<std::string> expected = image_names(clean);
    const int rows = 2 + 2 * 5;
    for (int row = 1; row <= rows; ++row) {
        SCOPED_TRACE(row);
        const fs::path out = temp_ / ("out" + std::to_string(row));
        const fs::path manifest = out / "nivelux-manifest.csv";
        const fs::path journal = out / ".nivelux-manifest.csv.journal";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NIVELUX_TEST_FULL_AT_ROW", QString::number(row));
        const Outcome full = run_batch({"--jobs", "1", "-o", q(out), q(sources)}, environment);
        EXPECT_EQ(full.exit_code, 1) << full.err;
        const bool journal_row = row == 2 || (row > 2 && row % 2 == 1);
        const fs::path failed = journal_row ? journal : manifest;
        EXPECT_NE(full.err.find("could not write " + failed.string() + ": No space left on device"),
                  std::string::npos)
            << full.err;
        for (const fs::path& file : {manifest, journal}) {
            if (fs::exists(file) && fs::file_size(file) > 0) {
                const std::vector<int> counts = field_counts(file);
                for (const int count : counts) {
                    EXPECT_EQ(count, counts.front()) << "a torn row in " << file;
                }
            }
        }

        const Outcome resumed = run_batch({"--jobs", "1", "--resume", "-o", q(out), q(sources)});
        ASSERT_EQ(resumed.exit_code, 0) << full.err << resumed.err;
        EXPECT_EQ(image_names(out), expected);
        for (const std::string& name : expected) {
            EXPECT_EQ(file_bytes(out / name), file_bytes(clean / name)) << name;
        }
        std::map<std::string, int> done;
        for (const Row& entry : read_csv(manifest)) {
            done[fs::path(entry.at("source")).filename().string()] += entry.at("status") == "done";
        }
        EXPECT_EQ(done.size(), 5u);
        for (const auto& [source, count] : done) {
            EXPECT_EQ(count, 1) << source;
        }
        EXPECT_FALSE(fs::exists(journal));
    }
}

// Removed with its folder, the manifest has no name left: the run notices at its next row,
// stops, and never makes the folder again with outputs nothing would record.
TEST_F(MisbehavingMachine, AnOutputFolderRemovedUnderTheRunStopsIt) {
    const fs::path sources = temp_ / "photos";
    add_photos(sources, 30, 600, 800);
    const fs::path out = temp_ / "out";
    QProcess process;
    process.start(QStringLiteral(NIVELUX_BATCH_PATH), {"--jobs", "1", "-o", q(out), q(sources)});
    ASSERT_TRUE(process.waitForStarted());
    std::string results;
    while (image_names(out).size() < 3 && process.state() == QProcess::Running) {
        process.waitForReadyRead(20);
        results += process.readAllStandardOutput().toStdString();
    }
    ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before its folder went";
    // As `rm -rf` would, against a run that is still adding and renaming its files: a file that
    // goes, or comes, while the folder is being emptied only means another pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code removing;
    while (fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        fs::remove_all(out, removing);
    }
    ASSERT_FALSE(fs::exists(out)) << removing.message();
    ASSERT_TRUE(process.waitForFinished(120000));
    const std::string err = process.readAllStandardError().toStdString();

    EXPECT_EQ(process.exitCode(), 1) << err;
    EXPECT_NE(err.find("nivelux-batch: stopped: "), std::string::npos) << err;
    EXPECT_TRUE(err.find("the output folder " + out.string() + " was removed") !=
                    std::string::npos ||
                err.find("was deleted while the run was writing it") != std::string::npos)
        << err;
    EXPECT_EQ(image_names(out), std::set<std::string>{}) << err;
}

// Opened, a FIFO waits for a writer and a device never ends: both are refused by their type,
// before anything opens them.
TEST_F(MisbehavingMachine, RefusesSourcesAndManifestsThatAreNotFiles) {
    add_photos(temp_ / "photos", 1);
    const fs::path fifo = temp_ / "x.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        QStringList arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{q(fifo)}, "'" + fifo.string() + "' is a FIFO, not a file"},
        {{"--manifest", q(fifo), q(temp_ / "photos")},
         "--manifest '" + fifo.string() + "' is a FIFO, not a file"},
        {{"--manifest", "/dev/zero", q(temp_ / "photos")},
         "--manifest '/dev/zero' is a device, not a file"},
    };
    for (const Case& c : cases) {
        const Outcome run = run_batch(c.arguments);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    EXPECT_EQ(image_names(temp_ / "photos").size(), 1u);
}

// No row comes near a megabyte: a manifest ending in a longer line is damaged, and is neither
// read whole nor appended to.
TEST_F(MisbehavingMachine, AManifestWithALineLongerThanAnyRowIsDamaged) {
    add_photos(temp_ / "photos", 2);
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    const fs::path manifest = out / "nivelux-manifest.csv";
    struct Case {
        std::string bytes;
        std::string said;
    };
    const std::string header = "source,output,status\r\n";
    const std::vector<Case> cases = {
        {std::string(3 << 20, '\0'), "its last line is longer than any row a run writes"},
        {header + std::string(3 << 20, 'x') + "\r\n" + header,
         "a line in it is longer than any row a run writes"},
    };
    for (const Case& c : cases) {
        write_file_bytes(manifest, c.bytes);

        const Outcome run = run_batch({"--resume", "-o", q(out), q(temp_ / "photos")});

        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(manifest.string() + " is damaged: " + c.said), std::string::npos)
            << run.err;
        EXPECT_EQ(file_bytes(manifest), c.bytes);
        EXPECT_EQ(image_names(out), std::set<std::string>{});
    }
}

// Where in its run nivelux-batch is interrupted.
enum class RunPoint { planning, enhancing, recording };

struct Interruption {
    const char* name;
    int signal;
    RunPoint point;
};

// A field of /proc/PID/status, "" when the process is gone.
std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return "";
}

// Whether the process has a handler of its own for `signal`: before, the signal's default action
// would end it, which says nothing of the program.
bool catches(pid_t pid, int signal) {
    const std::string mask = status_field(pid, "SigCgt");
    return !mask.empty() && ((std::stoull(mask, nullptr, 16) >> (signal - 1)) & 1) != 0;
}

// The memory the process has in use, in MiB.
long long resident_mib(pid_t pid) {
    const std::string kib = status_field(pid, "VmRSS");
    return kib.empty() ? 0 : std::stoll(kib) / 1024;
}

class AnInterruptedRun : public MisbehavingMachine,
                         public ::testing::WithParamInterface<Interruption> {};

// Ctrl-C or SIGTERM ends the run at any point: while it plans (many sources, no manifest yet),
// while a worker enhances a large photo, while rows are being written. It ends with the status a
// shell gives for that signal, and every row of its manifest is whole.
TEST_P(AnInterruptedRun, EndsWithTheSignalsStatusAndWholeRows) {
    const Interruption& interruption = GetParam();
    const fs::path sources = temp_ / "sources";
    const fs::path out = temp_ / "out";
    const fs::path manifest = out / "nivelux-manifest.csv";
    fs::create_directories(out);
    // Many small sources, copies of one: their metadata is read one after another while the
    // run plans, and their rows follow one another quickly once it runs.
    const auto add_copies = [&](int count) {
        fs::create_directories(sources);
        add_photos(temp_ / "one", 1, 8, 8);
        const std::string photo = file_bytes(temp_ / "one" / "img000.png");
        for (int i = 0; i < count; ++i) {
            write_file_bytes(sources / cv::format("s%05d.png", i), photo);
        }
    };
    switch (interruption.point) {
        case RunPoint::planning:
            add_copies(20000);
            break;
        case RunPoint::enhancing:
            // One large photo per worker, each taking a second or so.
            fs::create_directories(sources);
            for (const char* name : {"large1.png", "large2.png"}) {
                ASSERT_TRUE(cv::imwrite((sources / name).string(),
                                        cv::Mat(4000, 6000, CV_8UC3, cv::Scalar(30, 90, 160))));
            }
            break;
        case RunPoint::recording:
            add_copies(2000);
            break;
    }
    QProcess process;
    process.start(QStringLiteral(NIVELUX_BATCH_PATH), {"--jobs", "2", "-o", q(out), q(sources)});
    ASSERT_TRUE(process.waitForStarted());
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_GT(pid, 0);
    // The manifest is made once the run is planned, and has a row per file once it is settled.
    const auto manifest_lines = [&] {
        const std::string text = file_bytes(manifest);
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto reached = [&] {
        switch (interruption.point) {
            case RunPoint::planning:
                return catches(pid, interruption.signal) && !fs::exists(manifest);
            case RunPoint::enhancing:
                // A large photo decoded and being enhanced holds hundreds of megabytes; the run
                // plans with a few tens.
                return manifest_lines() == 1 && resident_mib(pid) > 250;
            case RunPoint::recording:
                return manifest_lines() > 1;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!reached()) {
        ASSERT_EQ(process.state(), QProcess::Running)
            << "the run ended first:\n"
            << process.readAllStandardError().toStdString();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        QThread::msleep(1);
    }
    ::kill(pid, interruption.signal);
    // Generous, for a loaded machine: what matters is that it ends at all.
    ASSERT_TRUE(process.waitForFinished(20000)) << "the run did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 128 + interruption.signal) << err;
    if (interruption.point == RunPoint::planning) {
        EXPECT_NE(err.find("nivelux-batch: interrupted"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(manifest)) << "the run had not begun";
    } else {
        EXPECT_NE(err.find("not processed (interrupted)"), std::string::npos) << err;
        EXPECT_EQ(err.find("nivelux-batch: interrupted"), std::string::npos)
            << "a single interrupt lets the run record what it did\n"
            << err;
        const std::vector<int> counts = field_counts(manifest);
        ASSERT_FALSE(counts.empty());
        for (const int count : counts) {
            EXPECT_EQ(count, counts.front()) << "a torn row";
        }
        EXPECT_EQ(file_bytes(manifest).back(), '\n') << "a row cut short";
    }
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndPoints, AnInterruptedRun,
    ::testing::Values(Interruption{"sigint_planning", SIGINT, RunPoint::planning},
                      Interruption{"sigterm_planning", SIGTERM, RunPoint::planning},
                      Interruption{"sigint_enhancing", SIGINT, RunPoint::enhancing},
                      Interruption{"sigterm_enhancing", SIGTERM, RunPoint::enhancing},
                      Interruption{"sigint_recording", SIGINT, RunPoint::recording},
                      Interruption{"sigterm_recording", SIGTERM, RunPoint::recording}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nivelux
