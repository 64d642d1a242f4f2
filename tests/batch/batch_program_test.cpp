// Drives nivelux-batch as a process on generated folders.
#include <signal.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "enhance/apply_clahe_color.h"
#include "enhance/restore_image_frequency_domain.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

Outcome run_batch(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(NIVELUX_BATCH_PATH), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A smooth picture with some texture, so that the restoration changes it visibly.
cv::Mat fundus_like(int rows, int cols, int type, int seed) {
    cv::Mat base(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const float x = static_cast<float>(c) / cols;
            const float y = static_cast<float>(r) / rows;
            base.at<cv::Vec3f>(r, c) = {40 + 60 * x + 10 * std::sin(40 * x * y + seed),
                                        80 + 50 * y + 20 * std::cos(30 * x + seed),
                                        150 + 40 * x * y + 30 * std::sin(25 * y - seed)};
        }
    }
    cv::RNG rng(seed);
    cv::Mat noise(rows, cols, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 8);
    base += noise;
    const double scale = CV_MAT_DEPTH(type) == CV_16U ? 256.0 : 1.0;
    cv::Mat bgr;
    base.convertTo(bgr, CV_MAKETYPE(CV_MAT_DEPTH(type), 3), scale);
    if (CV_MAT_CN(type) == 1) {
        cv::cvtColor(bgr, bgr, cv::COLOR_BGR2GRAY);
    } else if (CV_MAT_CN(type) == 4) {
        cv::cvtColor(bgr, bgr, cv::COLOR_BGR2BGRA);
    }
    return bgr;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> entries_under(const fs::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.insert(fs::relative(entry.path(), folder).string());
    }
    return entries;
}

// What the window saves: the restored (or CLAHE) picture in BGR with three channels, as the
// file's own format encodes it.
cv::Mat expected_output(const fs::path& source, const fs::path& output, double p = 0.34,
                        double q = 0.60, double K = 0.04, double clahe = 0) {
    cv::Mat image = cv::imread(source.string(), cv::IMREAD_UNCHANGED);
    if (image.channels() == 1) {
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    }
    cv::Mat picture = restore_image_frequency_domain(image, p, q, K);
    if (picture.channels() == 4) {
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    }
    if (clahe > 0) {
        picture = apply_clahe_color(picture, clahe);
    }
    std::vector<uchar> encoded;
    EXPECT_TRUE(cv::imencode(output.extension().string(), picture, encoded));
    return cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
}

void expect_same_image(const fs::path& output, const cv::Mat& expected) {
    const cv::Mat written = cv::imread(output.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty()) << output;
    ASSERT_EQ(written.type(), expected.type()) << output;
    ASSERT_EQ(written.size(), expected.size()) << output;
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0) << output;
}

class BatchProgram : public ::testing::Test {
protected:
    fs::path add_image(const std::string& name, int type, int seed, int rows = 48, int cols = 64) {
        const fs::path path = temp_ / name;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(cv::imwrite(path.string(), fundus_like(rows, cols, type, seed)));
        return path;
    }
    fs::path add_text(const std::string& name, const std::string& text) {
        const fs::path path = temp_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    TempFolder temp_;
};

TEST_F(BatchProgram, EnhancesAFolderAsTheWindowWouldSaveIt) {
    const fs::path root = temp_.path();
    std::map<std::string, std::string> sources;  // name -> bytes before the run
    for (const fs::path& path : {
             add_image("a.png", CV_8UC3, 1), add_image("B.JPG", CV_8UC3, 2),
             add_image("grey.png", CV_8UC1, 3), add_image("alpha.png", CV_8UC4, 4),
             add_image("deep.tif", CV_16UC3, 5), add_image("sub/c.tiff", CV_8UC3, 6),
             add_image("sub/deeper/d.bmp", CV_8UC3, 7), add_text("bad.png", "not a picture"),
             add_text("notes.txt", "read me"), add_image(".hidden.png", CV_8UC3, 8),
             add_image(".cache/e.png", CV_8UC3, 9),
             add_image("ap1.png", CV_8UC3, 10),  // taken, and a source itself
         }) {
        sources[fs::relative(path, root).string()] = file_bytes(path);
    }
    fs::create_directory(root / "ap.png");  // folders in the way
    fs::create_directory(root / "sub" / "cp.tiff");

    const Outcome run = run_batch({"--jobs", "1", q(root)});

    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::map<std::string, std::string> outputs = {
        {"a.png", "ap2.png"},
        {"B.JPG", "Bp.JPG"},
        {"grey.png", "greyp.png"},
        {"alpha.png", "alphap.png"},
        {"deep.tif", "deepp.tif"},
        {"sub/c.tiff", "sub/cp1.tiff"},
        {"sub/deeper/d.bmp", "sub/deeper/dp.bmp"},
        {"ap1.png", "ap1p.png"},
    };
    for (const auto& [source, output] : outputs) {
        expect_same_image(root / output, expected_output(root / source, root / output));
        EXPECT_NE(run.err.find("done " + (root / source).string() + " -> " +
                               (root / output).string() + "\n"),
                  std::string::npos)
            << source;
    }
    EXPECT_EQ(cv::imread((root / "greyp.png").string(), cv::IMREAD_UNCHANGED).channels(), 3);
    EXPECT_EQ(cv::imread((root / "alphap.png").string(), cv::IMREAD_UNCHANGED).channels(), 3);
    EXPECT_EQ(cv::imread((root / "deepp.tif").string(), cv::IMREAD_UNCHANGED).depth(), CV_16U);

    // Sources are untouched, hidden files ignored, nothing else left behind.
    for (const auto& [name, bytes] : sources) {
        EXPECT_EQ(file_bytes(root / name), bytes) << name;
    }
    std::set<std::string> expected_entries = {"sub", "sub/deeper", "sub/cp.tiff", "ap.png",
                                              ".cache"};
    for (const auto& [source, output] : outputs) {
        expected_entries.insert(output);
    }
    for (const auto& [name, bytes] : sources) {
        expected_entries.insert(name);
    }
    EXPECT_EQ(entries_under(root), expected_entries);

    EXPECT_NE(
        run.err.find("failed " + (root / "bad.png").string() + ": not an image OpenCV can read\n"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Done: 8, failed: 1, skipped: 1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((root / "notes.txt").string()), std::string::npos);
    EXPECT_TRUE(run.out.empty());
}

TEST_F(BatchProgram, WalksFoldersInNameOrder) {
    const fs::path root = temp_.path();
    const std::vector<std::string> names = {"a/z.png", "b.png", "c/a.png", "c/b/a.png", "d.png"};
    for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
        add_image(names[i], CV_8UC3, i);
    }
    const Outcome run = run_batch({"--jobs", "1", q(root)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::size_t> positions;
    for (const char* name : {"a/z.png", "b.png", "c/a.png", "c/b/a.png", "d.png"}) {
        positions.push_back(run.err.find("done " + (root / name).string()));
        ASSERT_NE(positions.back(), std::string::npos) << name;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << run.err;
}

TEST_F(BatchProgram, AppliesTheGivenSettingsAndClaheIntoAnOutputFolder) {
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    const fs::path a = add_image("in/a.png", CV_8UC3, 1);
    const fs::path b = add_image("in/b.jpeg", CV_8UC3, 2);
    add_image("in/deep.png", CV_16UC3, 3);

    const Outcome run = run_batch({"--p", "0.24", "--q", "0.9", "--K", "0.1", "--clahe", "2.0",
                                   "--output-dir", q(out), "--jobs", "2", q(in)});

    EXPECT_EQ(run.exit_code, 1) << run.err;
    expect_same_image(out / "ac.png", expected_output(a, out / "ac.png", 0.24, 0.9, 0.1, 2.0));
    expect_same_image(out / "bc.jpeg", expected_output(b, out / "bc.jpeg", 0.24, 0.9, 0.1, 2.0));
    EXPECT_EQ(entries_under(out), (std::set<std::string>{"ac.png", "bc.jpeg"}));
    EXPECT_NE(run.err.find("deep.png: CLAHE takes 8-bit images only"), std::string::npos)
        << run.err;
}

TEST_F(BatchProgram, SameNamesFromSeveralFoldersNeverOverwriteEachOther) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    std::vector<fs::path> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(add_image("in" + std::to_string(i) + "/f.png", CV_8UC3, i));
    }
    std::ofstream(out / "fp.png") << "taken";
    QStringList arguments = {"--jobs", "3", "-o", q(out)};
    for (const fs::path& source : sources) {
        arguments << q(source);
    }
    arguments << q(sources[0]);  // named twice, enhanced once

    const Outcome run = run_batch(arguments);

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(entries_under(out), (std::set<std::string>{"fp.png", "fp1.png", "fp2.png", "fp3.png",
                                                         "fp4.png", "fp5.png", "fp6.png"}));
    EXPECT_EQ(file_bytes(out / "fp.png"), "taken");
    // Every source went to exactly one of the names.
    for (const fs::path& source : sources) {
        const std::string line = "done " + source.string() + " -> ";
        const auto at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << source;
        const auto end = run.err.find('\n', at);
        const fs::path output = run.err.substr(at + line.size(), end - at - line.size());
        expect_same_image(output, expected_output(source, output));
    }
    EXPECT_NE(run.err.find("Done: 6, failed: 0, skipped: 0"), std::string::npos) << run.err;
}

TEST_F(BatchProgram, ReportsFilesItCannotWrite) {
    const fs::path source = temp_ / "fundus";  // no extension, so no format to write
    fs::rename(add_image("fundus.png", CV_8UC3, 1), source);
    const Outcome run = run_batch({q(source)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no extension"), std::string::npos) << run.err;
    EXPECT_EQ(entries_under(temp_.path()), std::set<std::string>{"fundus"});
}

struct Refusal {
    QStringList arguments;
    std::string message;
};

TEST_F(BatchProgram, RefusesBadCommandLinesBeforeAnyWork) {
    const QString folder = q(temp_.path());
    add_image("a.png", CV_8UC3, 1);
    const std::vector<Refusal> refusals = {
        {{"--p", "0.5", folder}, "--p must be a number from 0.24 to 0.44"},
        {{"--p", "0.22", folder}, "--p must be"},
        {{"--q", "0.96", folder}, "--q must be a number from 0.02 to 0.94"},
        {{"--K", "0", folder}, "--K must be a number from 0.01 to 0.10"},
        {{"--K", "abc", folder}, "--K must be"},
        {{"--p", "nan", folder}, "--p must be"},
        {{"--clahe", "1.2", folder}, "--clahe must be one of 0.5, 1.0, 1.5, 2.0, 2.5, 3.0"},
        {{"--clahe", "4", folder}, "--clahe must be one of"},
        {{"--jobs", "0", folder}, "--jobs must be a whole number"},
        {{"--jobs", "two", folder}, "--jobs must be"},
        {{"--output-dir", q(temp_ / "nowhere"), folder}, "is not an existing folder"},
        {{"--output-dir", q(temp_ / "a.png"), folder}, "is not an existing folder"},
        {{"--bogus", folder}, "Unknown option 'bogus'"},
        {{"--p"}, "Missing value after '--p'"},
        {{}, "no FILE_OR_FOLDER given"},
        {{"--clahe", "2.0"}, "no FILE_OR_FOLDER given"},
        {{folder, q(temp_ / "missing.png")}, "missing.png' does not exist"},
    };
    for (const Refusal& refusal : refusals) {
        const Outcome run = run_batch(refusal.arguments);
        const std::string arguments = refusal.arguments.join(' ').toStdString();
        EXPECT_EQ(run.exit_code, 2) << arguments;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << arguments << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << arguments;
    }
    EXPECT_EQ(entries_under(temp_.path()), std::set<std::string>{"a.png"});
}

TEST_F(BatchProgram, AcceptsTheBoundsAndEveryClaheClip) {
    const fs::path source = add_image("a.png", CV_8UC3, 1, 16, 16);
    for (const QStringList& arguments : std::vector<QStringList>{
             {"--p", "0.44", "--q", "0.02", "--K", "0.01"},
             {"-p", "0.24", "-q", "0.94", "-K", "0.10"},
             {"--clahe", "0.5"},
             {"--clahe", "1"},
             {"--clahe=3.0"},
         }) {
        const Outcome run = run_batch(arguments + QStringList{q(source)});
        EXPECT_EQ(run.exit_code, 0) << arguments.join(' ').toStdString() << run.err;
    }
}

TEST_F(BatchProgram, AnswersHelpAndVersion) {
    const Outcome help = run_batch({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* text : {"Usage:", "FILE_OR_FOLDER", "--clahe", "--output-dir", "--jobs"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const Outcome version = run_batch({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("nivelux-batch ", 0), 0u) << version.out;
}

TEST_F(BatchProgram, CtrlCStopsWithoutHalfWrittenFiles) {
    const int count = 16;
    for (int i = 0; i < count; ++i) {
        add_image(cv::format("f%d.bmp", 10 + i), CV_8UC3, i, 1200, 1600);
    }
    QProcess process;
    process.start(QStringLiteral(NIVELUX_BATCH_PATH), {"--jobs", "2", q(temp_.path())});
    ASSERT_TRUE(process.waitForStarted());
    std::string err;
    while (err.find("done ") == std::string::npos && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError().toStdString();
    }
    // Once QProcess has seen the run end, the id is 0, and kill(0) would interrupt this test's
    // whole process group, the test runner with it.
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_GT(pid, 0) << "nivelux-batch ended before it could be interrupted:\n" << err;
    ::kill(pid, SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    err += process.readAllStandardError().toStdString();

    EXPECT_EQ(process.exitCode(), 130) << err;
    EXPECT_NE(err.find("not processed (interrupted)"), std::string::npos) << err;
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        const std::string name = entry.path().filename().string();
        ASSERT_NE(name[0], '.') << "temporary file left: " << name;
        if (name.find("p.bmp") != std::string::npos) {
            ++outputs;
            const fs::path source = temp_ / (name.substr(0, name.size() - 5) + ".bmp");
            expect_same_image(entry.path(), expected_output(source, entry.path()));
        }
    }
    EXPECT_GE(outputs, 1);
    EXPECT_LT(outputs, count);
}

}  // namespace
}  // namespace nivelux

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
