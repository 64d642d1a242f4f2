// Drives nivelux-batch as a process on generated folders.
#include <signal.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_process.h"
#include "batch/on_this_thread.h"
#include "batch/python_readers.h"
#include "enhance/apply_clahe_color.h"
#include "enhance/fft_plans.h"
#include "enhance/restore_image_frequency_domain.h"
#include "support/cut_image_files.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// A smooth picture with some texture, so that the restoration changes it visibly.
cv::Mat fundus_like(int rows, int cols, int type, int seed) {
    // The scene is computed once in floating point, in 8-bit levels, and converted at the end, so
    // the same size and seed give the same scene whatever depth or channel count is asked for.
    cv::Mat base(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const float x = static_cast<float>(c) / cols;
            const float y = static_cast<float>(r) / rows;
            // Before noise, blue stays within 30 to 110, green within 60 to 150 and red within 120
            // to 220. The noise has a standard deviation of 8, so few samples are clipped at 0 or
            // 255.
            base.at<cv::Vec3f>(r, c) = {40 + 60 * x + 10 * std::sin(40 * x * y + seed),
                                        80 + 50 * y + 20 * std::cos(30 * x + seed),
                                        150 + 40 * x * y + 30 * std::sin(25 * y - seed)};
        }
    }
    // The generator is seeded by the caller's number, so a picture can be made again exactly, and
    // different seeds give pictures that cannot be mistaken for each other when outputs are
    // compared.
    cv::RNG rng(seed);
    cv::Mat noise(rows, cols, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 8);
    base += noise;
    // For 16 bits, level 100 becomes 25600, and the brightest noise-free value, 220, becomes
    // 56320, still below 65535. Other depths keep the 0 to 255 levels, floating point included, so
    // a caller who wants floats from 0 to 1 has to divide by 255.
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

// Lists folders as well as files, hidden ones included, by their path relative to the folder.
// Comparing the whole set with an expected one therefore also catches a stray temporary file,
// journal or folder, which a check for single names would miss.
std::set<std::string> entries_under(const fs::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.insert(fs::relative(entry.path(), folder).string());
    }
    return entries;
}

// Needs at least three channels, because the third plane is read without a check. Each comparison
// gives a mask that is nonzero where two planes differ, so a count of zero means that they agree
// at every pixel.
bool planes_equal(const cv::Mat& picture) {
    std::vector<cv::Mat> planes;
    cv::split(picture, planes);
    return cv::countNonZero(planes[0] != planes[1]) == 0 &&
           cv::countNonZero(planes[0] != planes[2]) == 0;
}

// What the window saves: the restored (or CLAHE) picture in BGR with three channels, as the
// file's own format encodes it; a grey source's picture in one channel while its three agree.
cv::Mat expected_output(const fs::path& source, const fs::path& output, double p = 0.34,
                        double q = 0.60, double K = 0.04, double clahe = 0) {
    cv::Mat image = cv::imread(source.string(), cv::IMREAD_UNCHANGED);
    const bool grey = image.channels() == 1;
    if (grey) {
        cv::merge(std::vector<cv::Mat>(3, image), image);  // cvtColor takes no 64-bit samples
    }
    cv::Mat picture = restored_on_this_thread(image, p, q, K);
    if (picture.channels() == 4) {
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    }
    if (clahe > 0) {
        picture = clahe_on_this_thread(picture, clahe);
    }
    if (grey && planes_equal(picture)) {
        cv::extractChannel(picture, picture, 0);
    }
    std::vector<uchar> encoded;
    EXPECT_TRUE(cv::imencode(output.extension().string(), picture, encoded));
    return cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
}

// Compares a written file with expected_output's picture sample by sample. A failed ASSERT leaves
// only this function, and the calling test goes on to its next file.
void expect_same_image(const fs::path& output, const cv::Mat& expected) {
    const cv::Mat written = cv::imread(output.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty()) << output;
    // Type and size have to agree before the norm is taken, because cv::norm throws on arrays that
    // do not match.
    ASSERT_EQ(written.type(), expected.type()) << output;
    ASSERT_EQ(written.size(), expected.size()) << output;
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0) << output;
}

// The number of fields of each line, header first, as Python's csv module splits them.
std::vector<int> field_counts(const fs::path& path) {
    const QByteArray counts_text = python_output(
        "import csv, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    print(' '.join(str(len(r)) for r in csv.reader(f)))\n",
        path);
    std::vector<int> counts;
    // The script prints one line such as "14 14 14", with a newline after the last number that
    // trimmed takes off. Text that is no number counts as 0, so an empty manifest gives a single 0
    // and not an empty list.
    for (const QString& count : QString(counts_text).split(' ')) {
        counts.push_back(count.trimmed().toInt());
    }
    return counts;
}

// Each source's output, by the rows of the given status in all the manifests.
std::map<std::string, std::string> outputs_by_source(const std::vector<fs::path>& manifests,
                                                     const std::string& status = "done") {
    std::map<std::string, std::string> outputs;
    for (const fs::path& manifest : manifests) {
        for (const Row& row : read_csv(manifest)) {
            if (row.at("status") == status) {
                // emplace leaves the first entry in place and reports false for a second one, so a
                // source enhanced twice fails the test. The map spans all the manifests given, so
                // this also catches two shards that both did the same source.
                EXPECT_TRUE(outputs.emplace(row.at("source"), row.at("output")).second)
                    << row.at("source") << " listed twice";
            }
        }
    }
    return outputs;
}

// GoogleTest builds a new fixture object for each test, so each starts with a temp_ of its own and
// no manifest, output or cache passes from one test to the next.
class BatchProgram : public ::testing::Test {
protected:
    // The name is a path below temp_, and its missing folders are made. Its extension chooses the
    // format, so the type has to be one that this format can hold. The full path comes back, the
    // form in which the program's output and manifests name a source.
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

    // Built before the members of a derived fixture, whose initialisers join their own paths onto
    // it.
    TempFolder temp_;
};

// One worker enhances a folder of mixed formats, depths and channel counts. The single unreadable
// picture makes the exit code 1, yet the eight others are still done. The text file counts as
// skipped, while the hidden entries are not counted at all.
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
    // The folder ap.png and the source ap1.png hold the first two names a.png could have, so its
    // output becomes ap2.png. The folder sub/cp.tiff likewise moves c.tiff on to cp1.tiff.
    fs::create_directory(root / "ap.png");  // folders in the way
    fs::create_directory(root / "sub" / "cp.tiff");

    const Outcome run = run_batch({"--jobs", "1", q(root)});

    EXPECT_EQ(run.exit_code, 1) << run.err;
    // The rule behind these names: a "p" goes after the stem, then a counter from 1 if the name is
    // taken, and the extension keeps its case. ap1.png is an ordinary source here, since no
    // earlier run made it, and so becomes ap1p.png.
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
        // The newline is part of the text sought, so nothing, such as a warning, may follow the
        // output's name on a done line.
        EXPECT_NE(run.out.find("done " + (root / source).string() + " -> " +
                               (root / output).string() + "\n"),
                  std::string::npos)
            << source;
    }
    // Fixed values that do not lean on expected_output: grey stays one channel, alpha is dropped,
    // and 16 bits stay 16 bits.
    EXPECT_EQ(cv::imread((root / "greyp.png").string(), cv::IMREAD_UNCHANGED).channels(), 1);
    EXPECT_EQ(cv::imread((root / "alphap.png").string(), cv::IMREAD_UNCHANGED).channels(), 3);
    EXPECT_EQ(cv::imread((root / "deepp.tif").string(), cv::IMREAD_UNCHANGED).depth(), CV_16U);

    // Sources are untouched, hidden files ignored, nothing else left behind.
    for (const auto& [name, bytes] : sources) {
        EXPECT_EQ(file_bytes(root / name), bytes) << name;
    }
    std::set<std::string> expected_entries = {"sub",    "sub/deeper", "sub/cp.tiff",
                                              "ap.png", ".cache",     "nivelux-manifest.csv"};
    for (const auto& [source, output] : outputs) {
        expected_entries.insert(output);
    }
    for (const auto& [name, bytes] : sources) {
        expected_entries.insert(name);
    }
    EXPECT_EQ(entries_under(root), expected_entries);

    // Each file's result on standard output, the summary on standard error.
    EXPECT_NE(
        run.out.find("failed " + (root / "bad.png").string() + ": not an image OpenCV can read\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("  " + (root / "bad.png").string() + ": not an image"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Done: 8, failed: 1, skipped: 1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((root / "notes.txt").string()), std::string::npos);
    EXPECT_EQ(run.err.find("done "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Done: "), std::string::npos) << run.out;
}

// The plans a run measures are kept in the user's cache for the next run; a cache that is
// damaged, or cannot be written, costs only the time to measure again.
TEST_F(BatchProgram, KeepsItsMeasuredPlansAndPassesOverACacheItCannotUse) {
    const fs::path root = temp_.path();
    std::vector<fs::path> sources = {add_image("in/a.png", CV_8UC3, 1),
                                     add_image("in/deep.tif", CV_16UC3, 2),
                                     add_image("in/small.png", CV_8UC3, 3, 30, 42)};
    // Photos enough of the first one's size for the run to measure its plans (as the test hook
    // sets it), without counting on the TIFF's header being read before it is decoded.
    constexpr int kPhotosToMeasure = 5;
    for (int i = 1; i < kPhotosToMeasure; ++i) {
        sources.push_back(add_image("in/more" + std::to_string(i) + ".png", CV_8UC3, 10 + i));
    }
    // The one plan file of this machine's kind, "fft-wisdom-" and its key, once the first run
    // has written it.
    const auto wisdom_file = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(root / "cache" / "nivelux")) {
            if (entry.path().filename().string().starts_with("fft-wisdom-")) {
                files.push_back(entry.path());
            }
        }
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", q(root / "cache"));
    environment.insert("NIVELUX_TEST_PHOTOS_TO_MEASURE", QString::number(kPhotosToMeasure));
    auto expect_enhanced = [&](const std::string& output_folder) {
        fs::create_directory(root / output_folder);
        const Outcome run =
            run_batch({"--output-dir", q(root / output_folder), q(root / "in")}, environment);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        for (const fs::path& source : sources) {
            const fs::path output =
                root / output_folder / (source.stem().string() + "p" + source.extension().string());
            expect_same_image(output, expected_output(source, output));
        }
    };

    expect_enhanced("first");
    const fs::path wisdom = wisdom_file();
    EXPECT_TRUE(import_fft_wisdom(file_bytes(wisdom))) << file_bytes(wisdom);

    std::ofstream(wisdom, std::ios::trunc) << "(fftw-3.3.10 fftw_wisdom damaged";
    expect_enhanced("after-damage");
    EXPECT_EQ(wisdom_file(), wisdom);
    EXPECT_TRUE(import_fft_wisdom(file_bytes(wisdom))) << "measured and written anew";

    fs::remove_all(root / "cache");
    std::ofstream(root / "cache") << "a file where the cache folder would be";
    expect_enhanced("unwritable");
}

// Measuring a size's plans costs seconds, which only a run with photos enough of that size wins
// back: a run of sizes all different measures none, and leaves the cache as it was. (How many
// photos are enough is size_planning's; the test hook sets it low, so that small photos do.)
TEST_F(BatchProgram, MeasuresPlansOnlyForSizesWithPhotosEnoughToRepayIt) {
    const fs::path root = temp_.path();
    constexpr int kPhotosToMeasure = 12;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", q(root / "cache"));
    environment.insert("NIVELUX_TEST_PHOTOS_TO_MEASURE", QString::number(kPhotosToMeasure));
    const auto run_on = [&](const std::string& folder) {
        const Outcome run =
            run_batch({"--output-dir", q(root / (folder + "-out")), q(root / folder)}, environment);
        EXPECT_EQ(run.exit_code, 0) << run.err;
    };
    const auto wisdom_files = [&] {
        std::vector<fs::path> files;
        std::error_code absent;
        for (const auto& entry : fs::directory_iterator(root / "cache" / "nivelux", absent)) {
            if (entry.path().filename().string().starts_with("fft-wisdom-")) {
                files.push_back(entry.path());
            }
        }
        return files;
    };
    // Whether the wisdom holds a measured plan for rows of `cols` samples, as the batch makes.
    const auto row_plan_measured = [](int cols) {
        std::vector<double> samples(2 * (cols / 2 + 1));
        auto* spectrum = reinterpret_cast<fftw_complex*>(samples.data());
        const fftw_plan plan =
            fftw_plan_dft_r2c_1d(cols, samples.data(), spectrum, FFTW_MEASURE | FFTW_WISDOM_ONLY);
        if (plan != nullptr) {
            fftw_destroy_plan(plan);
        }
        return plan != nullptr;
    };

    struct Size {
        int rows;
        int cols;
    };
    std::vector<Size> different;
    for (int i = 0; i < 10; ++i) {
        different.push_back({40 + 2 * i, 70 + 6 * i});
        add_image("different/" + std::to_string(i) + ".png", CV_8UC3, i, different.back().rows,
                  different.back().cols);
    }
    run_on("different");
    EXPECT_TRUE(wisdom_files().empty());

    const Size same{36, 50};
    for (int i = 0; i < kPhotosToMeasure; ++i) {
        add_image("same/" + std::to_string(i) + ".png", CV_8UC3, i, same.rows, same.cols);
    }
    run_on("same");
    const std::vector<fs::path> files = wisdom_files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(import_fft_wisdom(file_bytes(files.front())));
    EXPECT_TRUE(row_plan_measured(same.cols));
    for (const Size& size : different) {
        EXPECT_FALSE(row_plan_measured(size.cols)) << size.rows << " x " << size.cols;
    }
}

TEST_F(BatchProgram, WalksFoldersInNameOrder) {
    const fs::path root = temp_.path();
    const std::vector<std::string> names = {"a/z.png", "b.png", "c/a.png", "c/b/a.png", "d.png"};
    // The files are created last name first, so a walk that merely followed the order of creation
    // would fail.
    for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
        add_image(names[i], CV_8UC3, i);
    }
    const Outcome run = run_batch({"--jobs", "1", q(root)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The place of each done line in the output stands for its turn in the walk. That holds only
    // with one worker, hence --jobs 1. Folders and files sort together by name: b.png comes after
    // everything in a and before everything in c.
    std::vector<std::size_t> positions;
    for (const char* name : {"a/z.png", "b.png", "c/a.png", "c/b/a.png", "d.png"}) {
        positions.push_back(run.out.find("done " + (root / name).string()));
        ASSERT_NE(positions.back(), std::string::npos) << name;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << run.out;
}

// How far a 16-bit output, reduced to 8 bits, lies from the 8-bit output of the same photo: the
// share of samples within one level and the mean difference in levels.
std::pair<double, double> agreement_with_eight_bit(const fs::path& eight_bit,
                                                   const fs::path& sixteen_bit) {
    const cv::Mat eight = cv::imread(eight_bit.string(), cv::IMREAD_UNCHANGED);
    const cv::Mat sixteen = cv::imread(sixteen_bit.string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(eight.type(), CV_8UC3);
    EXPECT_EQ(sixteen.type(), CV_16UC3);
    // The EXPECTs above do not stop the function, and absdiff throws on pictures that do not
    // match, so the conditions are tested again. The pair {0, 255} returned then is the worst of
    // both measures and fails the caller's bounds too.
    if (eight.size() != sixteen.size() || eight.type() != CV_8UC3 || sixteen.type() != CV_16UC3) {
        ADD_FAILURE() << "not the same photo at 8 and 16 bits";
        return {0, 255};
    }
    cv::Mat reduced, difference;
    // 65535 / 255 is 257, so full white at 16 bits becomes 255, and 25700 becomes 100.
    sixteen.convertTo(reduced, CV_8U, 1.0 / 257);
    cv::absdiff(reduced, eight, difference);
    // Turns the three channels into one, so that each colour sample counts by itself. countNonZero
    // takes only single-channel input, and total then counts samples and not pixels.
    difference = difference.reshape(1);
    return {static_cast<double>(cv::countNonZero(difference <= 1)) /
                static_cast<double>(difference.total()),
            cv::mean(difference)[0]};
}

// Settings other than the defaults have to reach both the restoration and CLAHE, and with CLAHE on
// the outputs take the suffix "c" in place of "p".
TEST_F(BatchProgram, AppliesTheGivenSettingsAndClaheIntoAnOutputFolder) {
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    // Tiles of 30 x 40 pixels: on tiles much smaller, each count in a tile's histogram moves its
    // table by levels, and CLAHE magnifies every rounding.
    const fs::path a = add_image("in/a.png", CV_8UC3, 1, 240, 320);
    const fs::path b = add_image("in/b.jpeg", CV_8UC3, 2);
    // The same photo as a.png, at 16 bits.
    const fs::path deep = in / "deep.png";
    cv::Mat samples;
    // Multiplying by 257 maps 255 onto 65535 and is undone exactly by the division in
    // agreement_with_eight_bit, so the two sources differ in depth but not in content.
    cv::imread(a.string(), cv::IMREAD_UNCHANGED).convertTo(samples, CV_16U, 257);
    ASSERT_TRUE(cv::imwrite(deep.string(), samples));

    const Outcome run = run_batch({"--p", "0.24", "--q", "0.9", "--K", "0.1", "--clahe", "2.0",
                                   "--output-dir", q(out), "--jobs", "2", q(in)});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    expect_same_image(out / "ac.png", expected_output(a, out / "ac.png", 0.24, 0.9, 0.1, 2.0));
    expect_same_image(out / "bc.jpeg", expected_output(b, out / "bc.jpeg", 0.24, 0.9, 0.1, 2.0));
    expect_same_image(out / "deepc.png",
                      expected_output(deep, out / "deepc.png", 0.24, 0.9, 0.1, 2.0));
    EXPECT_EQ(entries_under(out),
              (std::set<std::string>{"ac.png", "bc.jpeg", "deepc.png", "nivelux-manifest.csv"}));
    // Read back from the files: the 16-bit output is the 8-bit one at finer steps, within what
    // the 8-bit one's rounding of the lightness explains (see apply_clahe_color's tests, whose
    // photos meet these bounds at every clip).
    const auto [within_one_level, mean_difference] =
        agreement_with_eight_bit(out / "ac.png", out / "deepc.png");
    EXPECT_GE(within_one_level, 0.42);
    EXPECT_LE(mean_difference, 2.2);
}

// Returns an empty string for a tag that is not there, so a lost tag shows up as a failed
// comparison and not as an exception.
std::string exif_text(Exiv2::Image& image, const char* key) {
    const auto it = image.exifData().findKey(Exiv2::ExifKey(key));
    return it == image.exifData().end() ? "" : it->toString();
}

std::string xmp_text(Exiv2::Image& image, const char* key) {
    const auto it = image.xmpData().findKey(Exiv2::XmpKey(key));
    return it == image.xmpData().end() ? "" : it->toString();
}

TEST_F(BatchProgram, OutputsKeepTheCamerasMetadataAndRecordTheSettings) {
    const fs::path source = add_image("in/eye.jpg", CV_8UC3, 4);
    // The XMP toolkit is started before any metadata is read, and the prefix is registered because
    // Exiv2 refuses a key such as Xmp.nivelux.p whose namespace it does not know. The registration
    // holds for this process only, so it says nothing about what the program does.
    Exiv2::XmpParser::initialize();
    Exiv2::XmpProperties::registerNs("http://nivelux.org/ns/1.0/", "nivelux");
    {
        // The image lives only within this block, so the file is written and released before the
        // program opens it.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Topcon";
        exif["Exif.Photo.DateTimeOriginal"] = "2023:05:17 10:42:03";
        // The Exif standard stores the orientation as an unsigned 16-bit number, hence the
        // explicit type. Value 6 asks viewers to turn the picture. The output has to keep both the
        // tag and the unturned pixels, or viewers would turn it twice.
        exif["Exif.Image.Orientation"] = std::uint16_t{6};
        image->xmpData()["Xmp.dc.source"] = "visit 7";
        image->writeMetadata();
    }
    const fs::path out = temp_ / "out";
    fs::create_directories(out);

    const Outcome run = run_batch({"--p", "0.24", "--q", "0.9", "--K", "0.1", "--clahe", "2.0",
                                   "--output-dir", q(out), q(source)});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
    Exiv2::Image::AutoPtr saved = Exiv2::ImageFactory::open((out / "eyec.jpg").string());
    saved->readMetadata();
    EXPECT_EQ(exif_text(*saved, "Exif.Image.Make"), "Topcon");
    EXPECT_EQ(exif_text(*saved, "Exif.Photo.DateTimeOriginal"), "2023:05:17 10:42:03");
    EXPECT_EQ(exif_text(*saved, "Exif.Image.Orientation"), "6");
    // No such tag was set on the source above. The expected 64 is the picture's column count.
    EXPECT_EQ(exif_text(*saved, "Exif.Photo.PixelXDimension"), "64");
    EXPECT_EQ(xmp_text(*saved, "Xmp.dc.source"), "visit 7");
    // The values are recorded at a fixed number of decimals, whatever was typed: "0.9" comes back
    // as "0.90" and "0.1" as "0.100". In XMP, K has three decimals, while the manifest writes it
    // with two.
    EXPECT_EQ(xmp_text(*saved, "Xmp.nivelux.p"), "0.24");
    EXPECT_EQ(xmp_text(*saved, "Xmp.nivelux.q"), "0.90");
    EXPECT_EQ(xmp_text(*saved, "Xmp.nivelux.K"), "0.100");
    EXPECT_EQ(xmp_text(*saved, "Xmp.nivelux.ClaheClip"), "2.0");
}

// Six sources share one file name and go to one folder by way of three workers, so the workers
// compete for the same names. Which source gets which counter is not checked here, only that each
// has a name of its own.
TEST_F(BatchProgram, SameNamesFromSeveralFoldersNeverOverwriteEachOther) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    std::vector<fs::path> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(add_image("in" + std::to_string(i) + "/f.png", CV_8UC3, i));
    }
    // Already there before the run, so the six outputs have to start at fp1.png and this text has
    // to survive.
    std::ofstream(out / "fp.png") << "taken";
    QStringList arguments = {"--jobs", "3", "-o", q(out)};
    for (const fs::path& source : sources) {
        arguments << q(source);
    }
    arguments << q(sources[0]);  // named twice, enhanced once

    const Outcome run = run_batch(arguments);

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(entries_under(out),
              (std::set<std::string>{"fp.png", "fp1.png", "fp2.png", "fp3.png", "fp4.png",
                                     "fp5.png", "fp6.png", "nivelux-manifest.csv"}));
    EXPECT_EQ(file_bytes(out / "fp.png"), "taken");
    // Every source went to exactly one of the names.
    for (const fs::path& source : sources) {
        const std::string line = "done " + source.string() + " -> ";
        const auto at = run.out.find(line);
        ASSERT_NE(at, std::string::npos) << source;
        const auto end = run.out.find('\n', at);
        // The output's name is cut out of the done line, between the arrow and the line's end,
        // because the test does not settle beforehand which counter a source receives.
        const fs::path output = run.out.substr(at + line.size(), end - at - line.size());
        expect_same_image(output, expected_output(source, output));
    }
    EXPECT_NE(run.err.find("Done: 6, failed: 0, skipped: 0"), std::string::npos) << run.err;
}

// Each output in its source's own kind: grey files give grey files, 64-bit float ones included,
// and a PBM two levels split at half scale.
TEST_F(BatchProgram, SavesEachPictureInItsSourcesOwnKind) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    const fs::path pgm = add_image("in/g.pgm", CV_8UC1, 1);
    const fs::path tif = add_image("in/t.tif", CV_16UC1, 2);
    const fs::path deep = temp_ / "in" / "f.tif";
    cv::Mat samples = fundus_like(48, 64, CV_32FC1, 3) / 255;
    samples.convertTo(samples, CV_64F);
    ASSERT_TRUE(cv::imwrite(deep.string(), samples));
    const fs::path pbm = temp_ / "in" / "b.pbm";
    ASSERT_TRUE(cv::imwrite(pbm.string(), fundus_like(48, 64, CV_8UC1, 4) > 100));

    const Outcome run = run_batch({"-o", q(out), "--jobs", "2", q(pgm), q(tif), q(deep), q(pbm)});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
    for (const auto& [source, name] :
         {std::pair{pgm, "gp.pgm"}, std::pair{tif, "tp.tif"}, std::pair{deep, "fp.tif"}}) {
        expect_same_image(out / name, expected_output(source, out / name));
        EXPECT_EQ(cv::imread((out / name).string(), cv::IMREAD_UNCHANGED).channels(), 1) << name;
    }
    EXPECT_EQ(cv::imread((out / "fp.tif").string(), cv::IMREAD_UNCHANGED).depth(), CV_64F);

    cv::Mat grey_pbm = cv::imread(pbm.string(), cv::IMREAD_UNCHANGED);
    cv::merge(std::vector<cv::Mat>(3, grey_pbm), grey_pbm);
    cv::Mat restored_pbm = restored_on_this_thread(grey_pbm, 0.34, 0.60, 0.04);
    cv::extractChannel(restored_pbm, restored_pbm, 0);
    expect_same_image(out / "bp.pbm", restored_pbm >= 128);
}

TEST_F(BatchProgram, ReportsFilesItCannotWrite) {
    const fs::path source = temp_ / "fundus";  // no extension, so no format to write
    // imwrite chooses the format by the extension, so the picture is written as a PNG first and
    // then renamed. Reading it still works, since OpenCV recognises a picture by its content.
    fs::rename(add_image("fundus.png", CV_8UC3, 1), source);
    const Outcome run = run_batch({q(source)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no extension"), std::string::npos) << run.err;
    // The failed file still gets a manifest, and no output or temporary file is left beside it.
    EXPECT_EQ(entries_under(temp_.path()),
              (std::set<std::string>{"fundus", "nivelux-manifest.csv"}));
}

// Refused from its header alone, before a decode that would take gigabytes; the run goes on.
TEST_F(BatchProgram, RefusesAPictureWhoseHeaderMakesItTooLarge) {
    // 65000 x 65000 is 4225 million pixels, claimed by a file that holds little more than a
    // header.
    write_bytes(temp_ / "huge.tif", tiff_header_only(65000, 65000));
    add_image("fundus.png", CV_8UC3, 1);
    const Outcome run = run_batch({"--jobs", "1", q(temp_.path())});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("too large for the memory available"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(temp_ / "fundusp.png"));
}

// A command line that has to be refused, and a part of the text expected on standard error. Once
// one case has checked a message in full, later cases for the same option give only its beginning.
struct Refusal {
    QStringList arguments;
    std::string message;
};

TEST_F(BatchProgram, RefusesBadCommandLinesBeforeAnyWork) {
    const QString folder = q(temp_.path());
    add_image("a.png", CV_8UC3, 1);
    const TempFolder links;
    fs::create_symlink("loop.png", links / "loop.png");
    const std::vector<Refusal> refusals = {
        {{"--p", "0.5", folder}, "--p must be a number from 0.24 to 0.44"},
        {{"-p", "0.30", "-p", "0.40", folder}, "--p is given 2 times (0.30, 0.40); give it once"},
        {{"-o", "a", "--output-dir", "b", folder}, "--output-dir is given 2 times (a, b)"},
        {{q(links / "loop.png")}, "cannot be reached: Too many levels of symbolic links"},
        {{"--p", "0.22", folder}, "--p must be"},
        {{"--q", "0.96", folder}, "--q must be a number from 0.02 to 0.94"},
        {{"--K", "0", folder}, "--K must be a number from 0.01 to 0.10"},
        {{"--K", "abc", folder}, "--K must be"},
        {{"--p", "nan", folder}, "--p must be"},
        {{"--p", "0.35", folder},
         "--p 0.35 is not a value the window offers; the nearest are "
         "0.34 and 0.36"},
        {{"--q", "0.031", folder}, "the nearest are 0.02 and 0.04"},
        {{"--K", "0.05", folder},
         "--K 0.05 is not a value the window offers; the nearest are "
         "0.04 and 0.07"},
        {{"-K", "0.099", folder}, "the nearest are 0.07 and 0.10"},
        {{"--clahe", "1.2", folder}, "--clahe must be one of 0.5, 1.0, 1.5, 2.0, 2.5, 3.0"},
        {{"--clahe", "4", folder}, "--clahe must be one of"},
        {{"--jobs", "0", folder}, "--jobs must be a whole number"},
        {{"--jobs", "two", folder}, "--jobs must be"},
        {{"--shard", "4/4", folder}, "--shard must be K/N with 0 <= K < N, not '4/4'"},
        {{"--shard", "-1/4", folder}, "--shard must be"},
        {{"--shard", "1/0", folder}, "--shard must be"},
        {{"--shard", "1", folder}, "--shard must be"},
        {{"--shard", "a/b", folder}, "--shard must be"},
        {{"--output-dir", q(temp_ / "a.png"), folder},
         "--output-dir '" + (temp_ / "a.png").string() + "' is a file, not a folder"},
        {{"--output-dir", "", folder}, "--output-dir must name a folder"},
        {{"--send", "pacs", folder},
         "--send must be HOST:PORT with a port from 1 to 65535, not 'pacs'"},
        {{"--send", "pacs:0", folder}, "--send must be HOST:PORT"},
        {{"--send", "pacs:65536", folder}, "--send must be HOST:PORT"},
        {{"--send", "pacs:104x", folder}, "--send must be HOST:PORT"},
        {{"--send", ":104", folder}, "--send must be HOST:PORT"},
        {{"--send", "pacs:", folder}, "--send must be HOST:PORT"},
        {{"--send", "pacs:104", "--aet", "", folder},
         "--aet must be 1 to 16 printable ASCII characters without a backslash, not ''"},
        {{"--send", "pacs:104", "--aet", "SEVENTEEN_LETTERS", folder}, "--aet must be 1 to 16"},
        {{"--send", "pacs:104", "--aet", "NIVE\\LUX", folder}, "--aet must be 1 to 16"},
        {{"--send", "pacs:104", "--aet", QString::fromUtf8("CAM\u00c9RA"), folder},
         "--aet must be 1 to 16"},
        {{"--send", "pacs:104", "--aet", "NIVE\tLUX", folder}, "--aet must be 1 to 16"},
        {{"--send", "pacs:104", "--called-aet", "    ", folder}, "--called-aet must be 1 to 16"},
        {{"--aet", "NIVELUX", folder}, "--aet names a title for --send, which is not given"},
        {{"--called-aet", "PACS", folder}, "--called-aet names a title for --send"},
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

// For a run that is expected to succeed, message only says by being empty or not whether the
// summary should report a new folder. The text compared is then built from the folder's path. For
// a refusal, message itself is looked for.
struct OutputFolderCase {
    const char* output_dir;  // below the case's folder, which holds eye.png and a file "taken"
    bool exists_before;
    int exit_code;
    const char* message;  // in the summary, or the refusal
};

// A missing output folder is made with its parents, as cp -r and rsync make theirs; one that
// cannot be had is refused before anything is written.
TEST_F(BatchProgram, MakesAMissingOutputFolderAndRefusesOneItCannotHave) {
    const std::vector<OutputFolderCase> cases = {
        {"out", false, 0, "; created "},
        {"study/2024/out", false, 0, "; created "},
        {"out", true, 0, ""},
        {"taken", true, 2, "is a file, not a folder"},
        {"taken/out", false, 2, "cannot be created"},
        {"study/taken/out", false, 2, "cannot be created"},
    };
    for (const OutputFolderCase& c : cases) {
        // Each case has a folder of its own in place of the fixture's, so an output folder made in
        // one case is not already there in the next.
        TempFolder temp;
        ASSERT_TRUE(cv::imwrite((temp / "eye.png").string(), fundus_like(16, 16, CV_8UC3, 1)));
        std::ofstream(temp / "taken") << "a file";
        fs::create_directories(temp / "study");
        std::ofstream(temp / "study" / "taken") << "a file";
        const fs::path out = temp / c.output_dir;
        // "taken" also exists beforehand, but as a file, so it must not be made into a folder
        // here.
        if (c.exists_before && !fs::exists(out)) {
            fs::create_directories(out);
        }
        // A refusal has to leave exactly this state. For study/taken/out that means neither the
        // file in the way nor anything around it has changed.
        const std::set<std::string> before = entries_under(temp.path());

        const Outcome run = run_batch({"--output-dir", q(out), q(temp / "eye.png")});

        EXPECT_EQ(run.exit_code, c.exit_code) << c.output_dir << run.err;
        if (c.exit_code != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.output_dir << run.err;
            EXPECT_EQ(entries_under(temp.path()), before) << c.output_dir;
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(out / "eyep.png")) << c.output_dir;
        const std::string created = std::string("; created ") + out.string() + "\n";
        if (*c.message != '\0') {
            EXPECT_NE(run.err.find(created), std::string::npos) << c.output_dir << run.err;
        } else {
            EXPECT_EQ(run.err.find("created"), std::string::npos) << c.output_dir << run.err;
        }
    }
}

// Each command line has to be accepted, and only the exit code is checked. Between them they cover
// both ends of the ranges of p, q and K, values on the grid between them, the short options, and a
// value joined with an equals sign.
TEST_F(BatchProgram, AcceptsTheBoundsAndEveryClaheClip) {
    const fs::path source = add_image("a.png", CV_8UC3, 1, 16, 16);
    for (const QStringList& arguments : std::vector<QStringList>{
             {"--p", "0.44", "--q", "0.02", "--K", "0.01"},
             {"-p", "0.24", "-q", "0.94", "-K", "0.10"},
             {"--clahe", "0.5"},
             {"--clahe", "1"},
             {"--clahe=3.0"},
             {"--p", "0.26", "--q", "0.48", "--K", "0.07"},
             {"--shard", "0/1"},
         }) {
        const Outcome run = run_batch(arguments + QStringList{q(source)});
        EXPECT_EQ(run.exit_code, 0) << arguments.join(' ').toStdString() << run.err;
    }
}

TEST_F(BatchProgram, RecordsEveryFileInAManifest) {
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    // The comma and the quotes in the name force the manifest to quote the field and double its
    // quotes. Rows and columns differ in number, so a swapped width and height would show: 40 rows
    // by 50 columns has to be recorded as width 50, height 40.
    const fs::path odd = add_image("in/left, \"odd\".png", CV_8UC3, 1, 40, 50);
    const fs::path deep = add_image("in/deep.png", CV_16UC3, 2, 30, 20);
    const fs::path bad = add_text("in/bad.png", "not a picture");
    const fs::path unnamed = temp_ / "fundus";  // no extension, so no format to write
    fs::rename(add_image("fundus.png", CV_8UC3, 3, 30, 20), unnamed);

    const Outcome run = run_batch({"--clahe", "1.5", "--p", "0.30", "--K", "0.07", "-o", q(out),
                                   "--jobs", "2", q(in), q(unnamed)});

    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<Row> rows = read_csv(out / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, Row> by_source;
    for (const Row& row : rows) {
        for (const char* column : {"source", "output", "status", "reason", "p", "q", "K", "clahe",
                                   "width", "height", "seconds"}) {
            EXPECT_EQ(row.count(column), 1u) << column;
        }
        EXPECT_EQ(row.at("p"), "0.30");
        EXPECT_EQ(row.at("q"), "0.60");
        EXPECT_EQ(row.at("K"), "0.07");
        EXPECT_EQ(row.at("clahe"), "1.5");
        EXPECT_GE(std::stod(row.at("seconds")), 0.0);
        // Two workers finish in no fixed order, so the rows are looked up by source and not by
        // position.
        by_source[row.at("source")] = row;
    }
    const Row& done = by_source.at(odd.string());
    EXPECT_EQ(done.at("status"), "done");
    EXPECT_EQ(done.at("output"), (out / "left, \"odd\"c.png").string());
    EXPECT_EQ(done.at("reason"), "");
    EXPECT_EQ(done.at("width"), "50");
    EXPECT_EQ(done.at("height"), "40");
    expect_same_image(done.at("output"),
                      expected_output(odd, done.at("output"), 0.30, 0.60, 0.07, 1.5));
    const Row& sixteen_bit = by_source.at(deep.string());
    EXPECT_EQ(sixteen_bit.at("status"), "done");
    EXPECT_EQ(sixteen_bit.at("output"), (out / "deepc.png").string());
    EXPECT_EQ(sixteen_bit.at("width"), "20");
    EXPECT_EQ(sixteen_bit.at("height"), "30");
    EXPECT_EQ(cv::imread(sixteen_bit.at("output"), cv::IMREAD_UNCHANGED).type(), CV_16UC3);
    // A file that fails once decoded records its size.
    const Row& unwritable = by_source.at(unnamed.string());
    EXPECT_EQ(unwritable.at("status"), "failed");
    EXPECT_EQ(unwritable.at("output"), "");
    EXPECT_EQ(unwritable.at("reason"), "the source has no extension to choose a format by");
    EXPECT_EQ(unwritable.at("width"), "20");
    EXPECT_EQ(unwritable.at("height"), "30");
    const Row& unreadable = by_source.at(bad.string());
    EXPECT_EQ(unreadable.at("status"), "failed");
    EXPECT_EQ(unreadable.at("reason"), "not an image OpenCV can read");
    // This file was never decoded, so unlike the one above it has no size to record, and the field
    // stays empty.
    EXPECT_EQ(unreadable.at("width"), "");
}

bool is_uuid(const std::string& text) {
    static const QRegularExpression uuid(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return uuid.match(QString::fromStdString(text)).hasMatch();
}

// Times of this form have a fixed width and run from the year down to the second, so comparing
// them as text compares them in time. The check that the first run started no later than the
// second relies on that.
bool is_utc_time(const std::string& text) {
    static const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
    return time.match(QString::fromStdString(text)).hasMatch();
}

// Runs appending to one manifest can be told apart, and so can files left out because an
// earlier run did them and files that are no images at all.
TEST_F(BatchProgram, ManifestRowsTellRunsAndWhySomethingWasLeftOut) {
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    const fs::path eye = add_image("in/eye.png", CV_8UC3, 1, 16, 16);
    const fs::path notes = add_text("in/notes.txt", "left eye, visit 7");
    const fs::path manifest = out / "nivelux-manifest.csv";

    ASSERT_EQ(run_batch({"-o", q(out), q(in)}).exit_code, 0);
    const Outcome resumed = run_batch({"--resume", "-o", q(out), q(in)});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;

    const std::vector<Row> rows = read_csv(manifest);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {eye.string(), "done"},
        {notes.string(), "not an image"},
        {eye.string(), "done earlier"},
        {notes.string(), "not an image"},
    };
    std::multiset<std::pair<std::string, std::string>> found;
    for (const Row& row : rows) {
        found.insert({row.at("source"), row.at("status")});
        EXPECT_TRUE(is_uuid(row.at("run"))) << row.at("run");
        EXPECT_TRUE(is_utc_time(row.at("started"))) << row.at("started");
        EXPECT_EQ(row.at("version"), NIVELUX_VERSION);
        EXPECT_EQ(row.at("sent"), "");  // nothing was to be sent
    }
    EXPECT_EQ(found, std::multiset(expected.begin(), expected.end()));
    const std::set<std::string> first_run = {rows[0].at("run"), rows[1].at("run")};
    const std::set<std::string> second_run = {rows[2].at("run"), rows[3].at("run")};
    ASSERT_EQ(first_run.size(), 1u);
    ASSERT_EQ(second_run.size(), 1u);
    EXPECT_NE(*first_run.begin(), *second_run.begin());
    EXPECT_LE(rows[0].at("started"), rows[2].at("started"));
    EXPECT_EQ(field_counts(manifest), std::vector<int>(5, 15));
}

// A manifest an earlier version wrote, without the run columns, still tells a resumed run what
// was done; its "skipped" rows count for nothing, as they never did, and its columns stay.
TEST_F(BatchProgram, ResumesFromAnEarlierVersionsManifest) {
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    const fs::path a = add_image("in/a.png", CV_8UC3, 1, 16, 16);
    const fs::path b = add_image("in/b.png", CV_8UC3, 2, 16, 16);
    fs::create_directories(out);
    // Neither file is a picture. If the text is still there afterwards, the program did not write
    // that output again.
    std::ofstream(out / "ap.png") << "done before";
    std::ofstream(out / "bp.png") << "listed as skipped only";
    // Both rows carry the default settings, so only the status can make the resumed run treat the
    // two sources differently. The header has eleven columns and lacks run, started and version.
    std::ofstream(out / "nivelux-manifest.csv", std::ios::binary)
        << "source,output,status,reason,p,q,K,clahe,width,height,seconds\r\n"
        << a.string() << "," << (out / "ap.png").string() << ",done,,0.34,0.60,0.04,,16,16,0.1\r\n"
        << b.string() << "," << (out / "bp.png").string()
        << ",skipped,done by an earlier run,0.34,0.60,0.04,,,,0.000\r\n";

    const Outcome run = run_batch({"--resume", "-o", q(out), q(in)});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(file_bytes(out / "ap.png"), "done before");
    const std::vector<Row> rows = read_csv(out / "nivelux-manifest.csv");
    ASSERT_EQ(rows.size(), 4u);
    // Rows 0 and 1 are the two written above, and what the resumed run appended starts at row 2.
    EXPECT_EQ(rows[2].at("source"), a.string());
    EXPECT_EQ(rows[2].at("status"), "done earlier");
    EXPECT_EQ(rows[3].at("source"), b.string());
    EXPECT_EQ(rows[3].at("status"), "done");
    // The skipped row does not make bp.png the output of b.png, but the file still occupies the
    // name, so the new output goes to bp1.png.
    EXPECT_EQ(rows[3].at("output"), (out / "bp1.png").string());
    // The appended rows follow the eleven columns of the header they found. Rows with the three
    // newer fields would no longer line up with it.
    EXPECT_EQ(field_counts(out / "nivelux-manifest.csv"), std::vector<int>(5, 11));
}

TEST_F(BatchProgram, WritesTheManifestWhereTold) {
    const fs::path source = add_image("a.png", CV_8UC3, 1, 16, 16);
    fs::create_directories(temp_ / "records");
    const fs::path manifest = temp_ / "records" / "run.csv";
    const Outcome run = run_batch({"--manifest", q(manifest), q(source)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(outputs_by_source({manifest}),
              (std::map<std::string, std::string>{{source.string(), (temp_ / "ap.png").string()}}));
    EXPECT_FALSE(fs::exists(temp_ / "nivelux-manifest.csv"));

    // Unlike an output folder, the folder for a named manifest is not made: a missing one is
    // refused with exit code 2.
    const Outcome refused = run_batch({"--manifest", q(temp_ / "nowhere" / "run.csv"), q(source)});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("must name a file in an existing folder"), std::string::npos);
}

TEST_F(BatchProgram, MirrorsEachSourcesFolderBelowTheOutputFolder) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    const fs::path right = add_image("study/patient01/OD.png", CV_8UC3, 1);
    const fs::path other = add_image("study/patient02/OD.png", CV_8UC3, 2);
    const fs::path top = add_image("study/OS.png", CV_8UC3, 3);
    const fs::path named = add_image("loose/OD.png", CV_8UC3, 4);
    add_image("out/patient02/ODp.png", CV_8UC3, 5);  // taken within its mirrored folder

    // "study/" with its slash names the same folder as "study".
    const Outcome run =
        run_batch({"--jobs", "2", "-o", q(out), q(temp_ / "study") + "/", q(named)});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    // With a single folder given, its own name is left out, and only what lies below it is
    // mirrored: study/patient01/OD.png goes to patient01. A file named by itself goes to the top
    // of the output folder. A taken name is counted on within its own folder only, so patient01
    // still gets ODp.png.
    const std::map<fs::path, std::string> outputs = {
        {right, "patient01/ODp.png"},
        {other, "patient02/ODp1.png"},
        {top, "OSp.png"},
        {named, "ODp.png"},
    };
    for (const auto& [source, output] : outputs) {
        expect_same_image(out / output, expected_output(source, out / output));
    }
    EXPECT_EQ(entries_under(out),
              (std::set<std::string>{"patient01", "patient01/ODp.png", "patient02",
                                     "patient02/ODp.png", "patient02/ODp1.png", "OSp.png",
                                     "ODp.png", "nivelux-manifest.csv"}));
}

// Several folders keep their names below the output folder, as `cp -r` would copy them, so that
// two patients' photos of the same name never share a folder, and whichever worker finishes
// first, each name holds the same patient's photo.
TEST_F(BatchProgram, SeveralFoldersEachKeepTheirNameBelowTheOutputFolder) {
    struct Case {
        std::vector<std::string> folders;            // given in this order
        std::map<std::string, std::string> outputs;  // source below the case -> below out/
    };
    // In the third case pA names two folders, which would become a/pA and z/pA. But x/a has a
    // subfolder pA as well, and under the plain name "a" its photo would land in a/pA too. Taking
    // one more parent gives x/a and y/a/pA, which cannot meet.
    const std::vector<Case> cases = {
        {{"study2/pB", "study2/pA"},
         {{"study2/pB/OD.jpg", "pB/ODp.jpg"},
          {"study2/pA/OD.jpg", "pA/ODp.jpg"},
          {"study2/pA/visit2/OD.jpg", "pA/visit2/ODp.jpg"}}},
        // Folders of the same name keep as many of their parents' names as tell them apart.
        {{"b/pA", "a/pA", "pA/c"},
         {{"b/pA/OD.jpg", "b/pA/ODp.jpg"},
          {"a/pA/OD.jpg", "a/pA/ODp.jpg"},
          {"pA/c/OD.jpg", "c/ODp.jpg"}}},
        // One folder's name standing for the start of another's path takes its parents' too.
        {{"x/a", "y/a/pA", "z/pA"},
         {{"x/a/pA/OD.jpg", "x/a/pA/ODp.jpg"},
          {"y/a/pA/OD.jpg", "y/a/pA/ODp.jpg"},
          {"z/pA/OD.jpg", "z/pA/ODp.jpg"}}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const fs::path root = temp_ / cv::format("case%zu", c);
        const fs::path out = root / "out";
        fs::create_directories(out);
        // Each photo has its own seed, so two photos of the same name that changed places would
        // fail the comparison of pictures.
        int seed = 0;
        for (const auto& [source, output] : cases[c].outputs) {
            // add_image wants a name below temp_, so the case's folder is put in front and the
            // whole is made relative again.
            add_image(fs::relative(root / source, temp_.path()).string(), CV_8UC3, ++seed);
        }
        QStringList arguments = {"--jobs", "2", "-o", q(out)};
        for (const std::string& folder : cases[c].folders) {
            arguments << q(root / folder);
        }

        const Outcome run = run_batch(arguments);

        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::set<std::string> expected_entries = {"nivelux-manifest.csv"};
        for (const auto& [source, output] : cases[c].outputs) {
            expect_same_image(out / output, expected_output(root / source, out / output));
            // Adds the output and then each folder above it, since entries_under lists folders
            // too: pA/visit2/ODp.jpg also adds pA/visit2 and pA. The loop ends because the parent
            // of a single name is the empty path.
            for (fs::path entry = output; !entry.empty(); entry = entry.parent_path()) {
                expected_entries.insert(entry.string());
            }
        }
        EXPECT_EQ(entries_under(out), expected_entries) << "case " << c;
    }
}

// Where names still clash, the counters follow the sources' paths: files named one by one, in
// no particular order, the first named the largest, so that the workers finish out of order.
TEST_F(BatchProgram, GivesTheSameNamesInEveryRunWhateverOrderTheWorkersFinishIn) {
    const std::vector<fs::path> sources = {
        add_image("in3/f.png", CV_8UC3, 3, 600, 800), add_image("in1/f.png", CV_8UC3, 1, 16, 16),
        add_image("in0/f.png", CV_8UC3, 0, 24, 32), add_image("in2/f.png", CV_8UC3, 2, 16, 16)};
    // fp1.png is taken in the output folder beforehand.
    const std::map<std::string, std::string> names = {{"in0/f.png", "fp.png"},
                                                      {"in1/f.png", "fp2.png"},
                                                      {"in2/f.png", "fp3.png"},
                                                      {"in3/f.png", "fp4.png"}};
    // Two workers may finish in a different order each time, so the same command is run four times
    // into fresh folders, and each run has to give the same table of names.
    for (int run_index = 0; run_index < 4; ++run_index) {
        const fs::path out = temp_ / cv::format("out%d", run_index);
        fs::create_directories(out);
        std::ofstream(out / "fp1.png") << "taken";
        QStringList arguments = {"--jobs", "2", "-o", q(out)};
        for (const fs::path& source : sources) {
            arguments << q(source);
        }

        const Outcome run = run_batch(arguments);

        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::map<std::string, std::string> expected;
        for (const auto& [source, name] : names) {
            expected[(temp_ / source).string()] = (out / name).string();
            expect_same_image(out / name, expected_output(temp_ / source, out / name));
        }
        EXPECT_EQ(outputs_by_source({out / "nivelux-manifest.csv"}), expected)
            << "run " << run_index;
        EXPECT_EQ(file_bytes(out / "fp1.png"), "taken");
    }
}

TEST_F(BatchProgram, NeverTakesItsOwnOutputsForSources) {
    const fs::path a = add_image("a.png", CV_8UC3, 1);
    add_image("sub/b.png", CV_8UC3, 2);
    const Outcome first = run_batch({"--jobs", "1", q(temp_.path())});
    ASSERT_EQ(first.exit_code, 0) << first.err;

    const Outcome second = run_batch({"--again", "--jobs", "1", q(temp_.path())});

    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out.find("ap.png ->"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("bp.png ->"), std::string::npos) << second.out;
    EXPECT_NE(second.err.find("Done: 2, failed: 0, skipped: 2"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("Passed over 2 pictures saved by Nivelux"), std::string::npos)
        << second.err;
    EXPECT_EQ(entries_under(temp_.path()),
              (std::set<std::string>{"a.png", "ap.png", "ap1.png", "sub", "sub/b.png", "sub/bp.png",
                                     "sub/bp1.png", "nivelux-manifest.csv"}));
}

// A picture the window saved into the folder carries the program's record, and no manifest
// lists it: a folder walk passes over it as Page Down does, a file named on the command line is
// still taken.
TEST_F(BatchProgram, PassesOverPicturesTheProgramSavedThatNoManifestLists) {
    const fs::path day = temp_ / "day";
    add_image("day/a.png", CV_8UC3, 1);
    add_image("elsewhere/b.png", CV_8UC3, 2);
    ASSERT_EQ(
        run_batch({"--jobs", "1", "-o", q(temp_ / "saved"), q(temp_ / "elsewhere")}).exit_code, 0);
    fs::copy_file(temp_ / "saved" / "bp.png", day / "bp.png");

    const Outcome walk = run_batch({"--jobs", "1", "-o", q(temp_ / "out1"), q(day)});

    ASSERT_EQ(walk.exit_code, 0) << walk.err;
    EXPECT_NE(walk.err.find("Done: 1, failed: 0, skipped: 1"), std::string::npos) << walk.err;
    EXPECT_NE(walk.err.find("Passed over 1 picture saved by Nivelux\n"), std::string::npos)
        << walk.err;
    EXPECT_EQ(entries_under(temp_ / "out1"),
              (std::set<std::string>{"ap.png", "nivelux-manifest.csv"}));

    const Outcome named = run_batch({"--jobs", "1", "-o", q(temp_ / "out2"), q(day / "bp.png")});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(entries_under(temp_ / "out2"),
              (std::set<std::string>{"bpp.png", "nivelux-manifest.csv"}));
}

// The same command given again would enhance every file once more under new names: refused,
// saying how many files which run enhanced, unless --resume finishes that work or --again asks
// for it. Other settings are another piece of work.
TEST_F(BatchProgram, RefusesToEnhanceTheSameFilesAgainUnlessAsked) {
    add_image("in/a.png", CV_8UC3, 1);
    add_image("in/b.png", CV_8UC3, 2);
    const QStringList command = {"--jobs", "1", "-o", q(temp_ / "out"), q(temp_ / "in")};
    const Outcome first = run_batch(command);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string run = read_csv(temp_ / "out" / "nivelux-manifest.csv").at(0).at("run");

    const Outcome again = run_batch(command);
    EXPECT_EQ(again.exit_code, 2) << again.err;
    EXPECT_NE(again.err.find("records that 2 of these 2 files were already enhanced with these "
                             "settings, by 1 earlier run, the last " +
                             run),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("--resume"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("--again"), std::string::npos) << again.err;
    EXPECT_EQ(entries_under(temp_ / "out"),
              (std::set<std::string>{"ap.png", "bp.png", "nivelux-manifest.csv"}));

    EXPECT_EQ(run_batch(QStringList{"--resume"} + command).exit_code, 0);
    EXPECT_EQ(run_batch(QStringList{"--p", "0.30"} + command).exit_code, 0);
    const Outcome forced = run_batch(QStringList{"--again"} + command);
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(fs::exists(temp_ / "out" / "ap2.png"));
    EXPECT_EQ(run_batch(QStringList{"--again", "--resume"} + command).exit_code, 2);
}

// Photos large enough that a run can be cut off part of the way through.
class InterruptedRun : public BatchProgram {
protected:
    // Even, so that the two folders get the same six names, and a run on one folder alone covers
    // exactly COUNT / 2 photos.
    static constexpr int COUNT = 12;

    // Photo 5, for example, becomes in/b/f02.bmp: the remainder of the division by 2 chooses the
    // folder, the quotient gives the number.
    void SetUp() override {
        fs::create_directories(out_);
        for (int i = 0; i < COUNT; ++i) {
            // Two folders with the same names, so that the outputs are told apart by folder only.
            sources_.push_back(add_image(cv::format("in/%c/f%02d.bmp", 'a' + i % 2, i / 2), CV_8UC3,
                                         i, 900, 1200));
        }
    }

    // Starts a run and kills it with SIGKILL once `done` files are done. The run is held to one
    // core, so that its photos take long enough for the kill to land before the last is done:
    // on all of a large machine's cores the twelve would be done within a few milliseconds.
    void kill_after(int done, const QStringList& arguments) {
        QProcess process;
        const int core = first_allowed_core();
        process.setChildProcessModifier([core] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(core, &one);
            ::sched_setaffinity(0, sizeof one, &one);
        });
        process.start(QStringLiteral(NIVELUX_BATCH_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted());
        std::string out;
        auto count = [&] {
            std::size_t n = 0;
            for (auto at = out.find("done "); at != std::string::npos;
                 at = out.find("done ", at + 1)) {
                ++n;
            }
            return static_cast<int>(n);
        };
        while (count() < done && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput().toStdString();
        }
        const auto pid = static_cast<pid_t>(process.processId());
        ASSERT_GT(pid, 0) << "nivelux-batch ended before it could be killed:\n" << out;
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(process.waitForFinished(60000));
    }

    static int first_allowed_core() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int core = 0; core < CPU_SETSIZE; ++core) {
                if (CPU_ISSET(core, &allowed)) {
                    return core;
                }
            }
        }
        return 0;
    }

    // Every source enhanced exactly once, to the output a manifest lists for it.
    void expect_each_source_once(const std::map<std::string, std::string>& outputs) {
        expect_each_source_once(outputs, out_);
    }
    void expect_each_source_once(const std::map<std::string, std::string>& outputs,
                                 const fs::path& out) {
        // Equal counts, together with a lookup for each source, mean that the manifests list these
        // sources and no others. The comparison at the end then rules out an output on disk that
        // no manifest lists, and one that is listed but missing.
        ASSERT_EQ(outputs.size(), sources_.size());
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            // Only the pictures are of interest; the manifest in the same folder is passed over.
            if (entry.is_regular_file() && entry.path().extension() == ".bmp") {
                files.insert(entry.path().string());
            }
        }
        std::set<std::string> listed;
        for (const fs::path& source : sources_) {
            const std::string& output = outputs.at(source.string());
            expect_same_image(output, expected_output(source, output));
            listed.insert(output);
        }
        EXPECT_EQ(files, listed);
    }

    const fs::path in_ = temp_ / "in";
    const fs::path out_ = temp_ / "out";
    std::vector<fs::path> sources_;
};

TEST_F(InterruptedRun, ResumesWhereAKilledRunStopped) {
    kill_after(3, {"--jobs", "2", "-o", q(out_), q(in_)});
    // A kill leaves at most the manifest's journal and temporary files of the writer's
    // recognisable pattern; made old, as after a crash, the next run removes them.
    for (const auto& entry : fs::recursive_directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        if (name == ".nivelux-manifest.csv.journal") {
            continue;
        }
        if (name[0] == '.') {
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the name begins with the prefix.
            EXPECT_EQ(name.rfind(".nivelux-tmp-", 0), 0u) << name;
            fs::last_write_time(entry.path(),
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    const std::size_t finished = outputs_by_source({out_ / "nivelux-manifest.csv"}).size();
    // The helper saw at least three done lines before it killed the run, so at least three rows
    // must be readable after it: a row may not come later than its line on standard output. Fewer
    // than all must be finished, or nothing would be left to resume.
    ASSERT_GE(finished, 3u);
    ASSERT_LT(finished, sources_.size());

    const Outcome resumed = run_batch({"--jobs", "2", "--resume", "-o", q(out_), q(in_)});

    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    // If the killed run had listed 4 of the 12 sources, for example, the resumed one has to report
    // 8 done and 4 skipped.
    EXPECT_NE(resumed.err.find(cv::format("Done: %zu, failed: 0, skipped: %zu",
                                          sources_.size() - finished, finished)),
              std::string::npos)
        << resumed.err;
    expect_each_source_once(outputs_by_source({out_ / "nivelux-manifest.csv"}));
    // No hidden file may remain, neither the temporary files made old above nor the manifest's
    // journal.
    for (const auto& entry : fs::recursive_directory_iterator(out_)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F(InterruptedRun, ResumesOnlyWhatWasDoneWithTheSameSettingsAndStillExists) {
    const Outcome first = run_batch({"--jobs", "2", "-o", q(out_), q(in_)});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::map<std::string, std::string> outputs =
        outputs_by_source({out_ / "nivelux-manifest.csv"});
    // The manifest still lists this source as done, but its output is gone, so the row alone must
    // not count.
    fs::remove(outputs.at(sources_[0].string()));

    const Outcome again = run_batch({"--jobs", "2", "--resume", "-o", q(out_), q(in_)});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // Its old name is free again, so the new output takes the same one and no counter is added.
    EXPECT_NE(
        again.out.find("done " + sources_[0].string() + " -> " + outputs.at(sources_[0].string())),
        std::string::npos)
        << again.out;
    EXPECT_NE(again.err.find(cv::format("Done: 1, failed: 0, skipped: %d", COUNT - 1)),
              std::string::npos)
        << again.err;

    // All of these have an output on disk and a row in the manifest, but made with another p. A
    // resumed run has to do the six photos of folder a again, with none skipped.
    const Outcome other =
        run_batch({"--p", "0.36", "--jobs", "2", "--resume", "-o", q(out_), q(in_ / "a")});
    ASSERT_EQ(other.exit_code, 0) << other.err;
    EXPECT_NE(other.err.find(cv::format("Done: %d, failed: 0, skipped: 0", COUNT / 2)),
              std::string::npos)
        << other.err;
}

// Kills the run at several points with SIGKILL, each time into a fresh output folder; the
// resumed run leaves each source enhanced once, however far the killed one got.
TEST_F(InterruptedRun, ResumesAfterAKillAtAnyPointOfTheRun) {
    // Early, in the middle and near the end: after 1, 6 and 9 of the 12 photos.
    for (const int done : {1, 6, COUNT - 3}) {
        const fs::path out = temp_ / cv::format("out-killed-after-%d", done);
        fs::create_directories(out);
        kill_after(done, {"--jobs", "2", "-o", q(out), q(in_)});
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.path().filename().string().rfind(".nivelux-tmp-", 0) == 0) {
                // Temporary files as young as these could belong to a run still at work, so they
                // are made an hour old for the resumed run to remove them.
                fs::last_write_time(entry.path(),
                                    fs::file_time_type::clock::now() - std::chrono::hours(1));
            }
        }

        const Outcome resumed = run_batch({"--jobs", "2", "--resume", "-o", q(out), q(in_)});

        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        expect_each_source_once(outputs_by_source({out / "nivelux-manifest.csv"}), out);
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
}

// The images below `folder` that are outputs ("...p.ext", "...p1.ext", ...), by full path.
std::set<std::string> outputs_under(const fs::path& folder) {
    std::set<std::string> outputs;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = entry.path();
        const std::string stem = path.stem().string();
        // Steps back over a counter at the end of the stem: "f0p1" and "f0p" both come to the
        // letter "p", while the source "f0" comes to "f". A stem of digits alone has no such
        // letter and is no output. Sources whose own stems end in "p" would be taken for outputs,
        // so the tests that use this must not name any so.
        const auto last_letter = stem.find_last_not_of("0123456789");
        if (entry.is_regular_file() && path.filename().string()[0] != '.' &&
            last_letter != std::string::npos && stem[last_letter] == 'p') {
            outputs.insert(path.string());
        }
    }
    return outputs;
}

std::set<std::string> values_of(const std::map<std::string, std::string>& map) {
    std::set<std::string> values;
    for (const auto& [key, value] : map) {
        values.insert(value);
    }
    return values;
}

// A run killed right after an output took its name and before its manifest row (held there by
// the program's test hook) left an output that no manifest lists. The resumed run knows it for
// its source's, in any format, and writes the missing row instead of enhancing the source again
// under the next name; a file of another's under that name it leaves alone.
TEST_F(BatchProgram, ResumedRunKnowsAnOutputWhoseRowAKillCutOff) {
    struct Case {
        bool output_dir;   // or beside the sources
        const char* type;  // the photos' extension
        int kill_after;    // the rename after which the run is killed
        bool replaced;     // the unlisted output is then replaced by another file
    };
    const std::vector<Case> cases = {
        {true, "bmp", 1, false},  {true, "bmp", 4, false}, {true, "png", 6, false},
        {false, "jpg", 3, false}, {true, "bmp", 2, true},
    };
    constexpr int COUNT = 6;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case& test = cases[c];
        const fs::path root = temp_ / cv::format("case%zu", c);
        const fs::path in = root / "in";
        // Without an output folder the results lie beside the sources, and the manifest with them.
        // Since the folder is given whole, a and b are mirrored below the output folder as well,
        // and the expected paths take the same form in both layouts.
        const fs::path out = test.output_dir ? root / "out" : in;
        fs::create_directories(out);
        std::map<std::string, std::string> expected;  // source -> output, worked out by hand
        for (int i = 0; i < COUNT; ++i) {
            const std::string folder = i % 2 == 0 ? "a" : "b";
            const std::string name = cv::format("f%d", i / 2);
            const fs::path source = add_image(
                fs::relative(in / folder / (name + "." + test.type), temp_.path()).string(),
                CV_8UC3, i, 40, 56);
            expected[source.string()] = (out / folder / (name + "p." + test.type)).string();
        }
        const QStringList arguments = test.output_dir
                                          ? QStringList{"--jobs", "2", "-o", q(out), q(in)}
                                          : QStringList{"--jobs", "2", q(in)};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NIVELUX_TEST_KILL_AFTER_RENAME", QString::number(test.kill_after));
        // Started by hand because run_batch expects a normal exit, and here the program is meant
        // to die by a signal, which QProcess reports as CrashExit.
        QProcess killed;
        killed.setProcessEnvironment(environment);
        killed.start(QStringLiteral(NIVELUX_BATCH_PATH), arguments);
        ASSERT_TRUE(killed.waitForFinished(120000));
        ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit) << "case " << c;

        const fs::path manifest = out / "nivelux-manifest.csv";
        const std::map<std::string, std::string> listed = outputs_by_source({manifest});
        // Starts with all outputs on disk and takes away those that have a row. What remains lost
        // its row to the kill, and there has to be at least one, or the case would test nothing.
        std::set<std::string> unlisted = outputs_under(out);
        for (const std::string& output : values_of(listed)) {
            unlisted.erase(output);
        }
        ASSERT_FALSE(unlisted.empty()) << "case " << c << ": the kill left no unlisted output";
        if (test.replaced) {
            for (const std::string& output : unlisted) {
                std::ofstream(output, std::ios::trunc) << "another's file";
                const std::string source =
                    std::find_if(expected.begin(), expected.end(), [&](const auto& pair) {
                        return pair.second == output;
                    })->first;
                // Its source goes on to the next name; the file there stays as it is.
                const fs::path path = output;
                // For example, f0p.bmp now belongs to someone else, so f0.bmp has to be enhanced
                // into f0p1.bmp.
                expected[source] =
                    (path.parent_path() / (path.stem().string() + "1" + path.extension().string()))
                        .string();
            }
        }

        const Outcome resumed = run_batch(QStringList{"--resume"} + arguments);

        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        // Beside the sources, the folder walk also passes over every output it finds, counted
        // among the skipped files.
        const std::size_t walked_over = test.output_dir ? 0 : listed.size() + unlisted.size();
        // An output that is only given its missing row counts as done. With 2 rows listed and 1
        // output unlisted, the resumed run reports 4 done. It reports 2 skipped with an output
        // folder, and 5 beside the sources, where the walk also meets the 3 outputs.
        EXPECT_NE(resumed.err.find(cv::format("Done: %zu, failed: 0, skipped: %zu",
                                              COUNT - listed.size(), listed.size() + walked_over)),
                  std::string::npos)
            << "case " << c << "\n"
            << resumed.err;
        // One done row for each source, naming the output it was first given, and no other.
        const std::map<std::string, std::string> outputs = outputs_by_source({manifest});
        EXPECT_EQ(outputs, expected) << "case " << c;
        std::set<std::string> on_disk = outputs_under(out);
        // The other files have names like outputs but belong to no source, so they are checked for
        // their text and taken out before the sets are compared.
        if (test.replaced) {
            for (const std::string& output : unlisted) {
                EXPECT_EQ(file_bytes(output), "another's file");
                on_disk.erase(output);
            }
        }
        EXPECT_EQ(on_disk, values_of(expected)) << "case " << c;
        for (const auto& [source, output] : expected) {
            expect_same_image(output, expected_output(source, output));
        }
        // Each output has its row by now, so the journal has nothing left to hold and must be
        // gone.
        EXPECT_FALSE(fs::exists(out / ".nivelux-manifest.csv.journal"));
    }
}

// A run that does not resume after a killed one enhances every file again, so the killed run's
// unlisted output stays unlisted; the journal stays with it, and no later walk over the folder
// takes that output for a source.
TEST_F(BatchProgram, KeepsTheJournalWhileAKilledRunsOutputIsUnlisted) {
    const fs::path in = temp_ / "in";
    for (int i = 0; i < 3; ++i) {
        add_image(cv::format("in/%c.png", 'a' + i), CV_8UC3, i, 24, 32);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NIVELUX_TEST_KILL_AFTER_RENAME", "1");
    QProcess killed;
    killed.setProcessEnvironment(environment);
    // With one worker the files go in name order, so the first rename, after which the hook ends
    // the program, is that of a.png's output.
    killed.start(QStringLiteral(NIVELUX_BATCH_PATH), {"--jobs", "1", q(in)});
    ASSERT_TRUE(killed.waitForFinished(120000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(fs::exists(in / "ap.png"));

    // Enhances all three sources again. ap.png is taken by the killed run's output, so a.png now
    // goes to ap1.png, and ap.png is the one file skipped.
    const Outcome again = run_batch({"--jobs", "1", q(in)});
    const Outcome resumed = run_batch({"--jobs", "1", "--resume", q(in)});

    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("Done: 3, failed: 0, skipped: 1"), std::string::npos) << again.err;
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    // The seven skipped are the three sources, done by the run before, and the four outputs
    // ap.png, ap1.png, bp.png and cp.png. If ap.png were taken for a source, one file would be
    // done.
    EXPECT_NE(resumed.err.find("Done: 0, failed: 0, skipped: 7"), std::string::npos) << resumed.err;
    EXPECT_EQ(
        entries_under(in),
        (std::set<std::string>{"a.png", "b.png", "c.png", "ap.png", "ap1.png", "bp.png", "cp.png",
                               "nivelux-manifest.csv", ".nivelux-manifest.csv.journal"}));
}

// A machine that goes down mid-run loses what had not reached its disk: the manifest rows of
// journaled outputs wait for one sync at the end of the run, so they may all be gone. The journal,
// synced before each rename, still names every output on disk with the SHA-256 of its bytes (as
// Python's hashlib reads them from the disk), and the resumed run lists every one of them from
// it, enhancing none of their sources again.
TEST_F(BatchProgram, JournaledOutputsOutliveTheManifestRowsAMachineGoingDownLoses) {
    constexpr int COUNT = 8;
    constexpr int KILLED_AFTER = 5;
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    std::map<std::string, std::string> expected;  // source -> output, worked out by hand
    for (int i = 0; i < COUNT; ++i) {
        const fs::path source = add_image(cv::format("in/f%d.png", i), CV_8UC3, i, 40, 56);
        expected[source.string()] = (out / cv::format("f%dp.png", i)).string();
    }
    const QStringList arguments{"--jobs", "2", "-o", q(out), q(in)};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NIVELUX_TEST_KILL_AFTER_RENAME", QString::number(KILLED_AFTER));
    QProcess killed;
    killed.setProcessEnvironment(environment);
    killed.start(QStringLiteral(NIVELUX_BATCH_PATH), arguments);
    ASSERT_TRUE(killed.waitForFinished(120000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);

    const fs::path manifest = out / "nivelux-manifest.csv";
    const std::vector<Row> journal = read_csv(out / ".nivelux-manifest.csv.journal");
    QStringList on_disk;
    for (const Row& row : journal) {
        if (fs::exists(row.at("output"))) {
            on_disk << QString::fromStdString(row.at("output"));
        }
    }
    ASSERT_GE(on_disk.size(), KILLED_AFTER);
    const QStringList digests =
        QString::fromUtf8(python_output("import hashlib, sys\n"
                                        "for name in sys.argv[1:]:\n"
                                        "    print(hashlib.sha256(open(name, 'rb').read())"
                                        ".hexdigest())\n",
                                        on_disk))
            .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(digests.size(), on_disk.size());
    for (qsizetype i = 0; i < on_disk.size(); ++i) {
        const auto row = std::find_if(journal.begin(), journal.end(), [&](const Row& r) {
            return r.at("output") == on_disk[i].toStdString();
        });
        EXPECT_EQ(row->at("sha256"), digests[i].toStdString()) << row->at("output");
    }

    // What the disk kept of the manifest: its header alone, as synced when the run began.
    const std::string text = file_bytes(manifest);
    std::ofstream(manifest, std::ios::trunc) << text.substr(0, text.find('\n') + 1);
    const Outcome resumed = run_batch(QStringList{"--resume"} + arguments);

    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_NE(resumed.err.find(cv::format("Done: %d, failed: 0, skipped: 0", COUNT)),
              std::string::npos)
        << resumed.err;
    EXPECT_EQ(outputs_by_source({manifest}), expected);
    EXPECT_EQ(outputs_under(out), values_of(expected));
    EXPECT_FALSE(fs::exists(out / ".nivelux-manifest.csv.journal"));
}

TEST_F(BatchProgram, RemovesOnlyTheTemporaryFilesAKilledRunLeft) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    const fs::path source = add_image("a.png", CV_8UC3, 1, 16, 16);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Leftover {
        const char* name;
        bool old;
        bool removed;
    };
    // A file is removed only if it is old and its name has the full pattern: the hidden prefix,
    // six lower-case letters or digits, and an extension. The rows that stay each miss something:
    // the age, the lower case, the length, the extension, the prefix or its leading dot.
    const std::vector<Leftover> leftovers = {
        {".nivelux-tmp-a1b2c3.png", true, true},
        {".nivelux-tmp-zz9900.jpeg", true, true},
        {".nivelux-tmp-a1b2c4.png", false, false},  // another run may be writing it
        {".nivelux-tmp-A1B2C3.png", true, false},
        {".nivelux-tmp-a1b2.png", true, false},
        {".nivelux-tmp-a1b2c3", true, false},
        {".ap.a1b2c3.png", true, false},
        {".hidden.png", true, false},
        {"nivelux-tmp-a1b2c3.png", true, false},
    };
    for (const Leftover& leftover : leftovers) {
        std::ofstream(out / leftover.name) << "partial";
        if (leftover.old) {
            fs::last_write_time(out / leftover.name, old);
        }
    }
    const Outcome run = run_batch({"-o", q(out), q(source)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const Leftover& leftover : leftovers) {
        EXPECT_EQ(fs::exists(out / leftover.name), !leftover.removed) << leftover.name;
    }
}

TEST_F(BatchProgram, ShardsShareTheInputsWithoutOverlapIntoOneFolder) {
    const fs::path out = temp_ / "out";
    fs::create_directories(out);
    QStringList sources;
    std::vector<fs::path> paths;
    for (int i = 0; i < 7; ++i) {
        // Named on the command line, so every output lands at the top under the same stem.
        paths.push_back(add_image(cv::format("in/%d/f.png", i), CV_8UC3, i, 24, 32));
        sources << q(paths.back());
    }
    add_image("in/more/g.png", CV_8UC3, 9, 24, 32);
    sources << q(temp_ / "in" / "more");
    paths.push_back(temp_ / "in" / "more" / "g.png");

    // All three processes are started before any is waited for, so they really write into the one
    // folder at the same time and compete for the names that the seven f.png photos want.
    const int shards = 3;
    std::vector<QProcess> processes(shards);
    for (int k = 0; k < shards; ++k) {
        processes[k].start(QStringLiteral(NIVELUX_BATCH_PATH),
                           QStringList{"--jobs", "2", "--shard",
                                       QString("%1/%2").arg(k).arg(shards), "-o", q(out)} +
                               sources);
    }
    std::vector<fs::path> manifests;
    std::vector<std::size_t> shares;
    for (int k = 0; k < shards; ++k) {
        ASSERT_TRUE(processes[k].waitForFinished(120000));
        EXPECT_EQ(processes[k].exitCode(), 0) << processes[k].readAllStandardError().toStdString();
        // Each shard keeps a manifest of its own, named by its number and the number of shards, so
        // no two processes append to the same file.
        manifests.push_back(out / cv::format("nivelux-manifest-shard-%d-of-%d.csv", k, shards));
        shares.push_back(outputs_by_source({manifests.back()}).size());
    }
    // The shares are as even as they can be, and none of them lists a source another lists.
    EXPECT_EQ(shares, (std::vector<std::size_t>{3, 3, 2}));
    // Eight sources over three shards give 3, 3 and 2. Reading the manifests together makes
    // outputs_by_source fail on a source that two shards both did.
    const std::map<std::string, std::string> outputs = outputs_by_source(manifests);
    ASSERT_EQ(outputs.size(), paths.size());
    for (const fs::path& source : paths) {
        const std::string& output = outputs.at(source.string());
        expect_same_image(output, expected_output(source, output));
    }
    // Eight outputs and three manifests, eleven entries in all. The photo from the single folder
    // "more" also lies at the top, so no subfolder adds to the count.
    EXPECT_EQ(entries_under(out).size(), paths.size() + shards);

    // A resumed shard reads every shard's manifest.
    const Outcome resumed =
        run_batch(QStringList{"--resume", "--shard", "1/2", "-o", q(out)} + sources);
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    // The second of two shards has four of the eight sources. They were done by shards of a split
    // into three, so skipping them all takes the rows of more than the shard's own manifest.
    EXPECT_NE(resumed.err.find("Done: 0, failed: 0, skipped: 4"), std::string::npos) << resumed.err;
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

// Blank lines are kept as empty strings, but the newline at the end of the text does not add one:
// "a" and "b" with a blank line between them give three lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Turns each run of spaces and line breaks into one space, so that a sentence of the help can be
// looked for wherever its lines are broken.
std::string words_of(const std::string& text) {
    std::istringstream in(text);
    std::string words;
    for (std::string word; in >> word;) {
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// A help text read on an 80-column terminal, whatever path the program was started by: no line
// wraps, and a sentence goes on to the next
// line only when its next word would not have fitted on this one.
TEST_F(BatchProgram, HelpFitsEightyColumnsAndBreaksSentencesOnlyWhereFull) {
    constexpr std::size_t columns = 80;
    const Outcome help = run_batch({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    const std::vector<std::string> lines = lines_of(help.out);
    ASSERT_GT(lines.size(), 10u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_LE(line.size(), columns) << line;
        // A line may end early if it is the last one, is blank, or closes a sentence or a heading.
        // The test for the last line also makes it valid to read the following line below.
        if (i + 1 == lines.size() || line.empty() || line.back() == '.' || line.back() == ':') {
            continue;
        }
        const std::string& next = lines[i + 1];
        const std::size_t start = next.find_first_not_of(' ');
        // A start of 0 also means that the line is not empty, so calling back() on it is allowed.
        const bool heading = start == 0 && next.back() == ':';
        if (start == std::string::npos || next.compare(start, 1, "-") == 0 || heading) {
            continue;  // a blank line, the next option, or a heading
        }
        const std::string word = next.substr(start, next.find(' ', start) - start);
        // After a line of 74 characters, a next word of 6 needs 81 columns and rightly moves down.
        // A word of 5 would have made exactly 80, so breaking before it is an error.
        EXPECT_GT(line.size() + 1 + word.size(), columns) << "broken before it was full:\n"
                                                          << line << "\n"
                                                          << next;
    }
    const std::string words = words_of(help.out);
    for (const char* text :
         {"must lie on the sliders' grid", "Restoration exponent p, 0.24 to 0.44 in steps of 0.02",
          "Restoration width q, 0.02 to 0.94 in steps of 0.02",
          "Regularisation K, 0.01 to 0.10 in steps of 0.03",
          "DIR is made, with its parents, if it does not exist"}) {
        EXPECT_NE(words.find(text), std::string::npos) << text << "\n" << help.out;
    }
}

// The extensions named between `before` and `after` in `text`: ".jpg, .png" gives both.
std::set<std::string> extensions_named(const std::string& text, const std::string& before,
                                       const std::string& after) {
    const std::size_t start = text.find(before);
    const std::size_t end = start == std::string::npos ? start : text.find(after, start);
    if (end == std::string::npos) {
        ADD_FAILURE() << "no \"" << before << "...\" in\n" << text;
        return {};
    }
    std::set<std::string> named;
    std::istringstream list(text.substr(start + before.size(), end - start - before.size()));
    for (std::string item; std::getline(list, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        named.insert(item);
    }
    return named;
}

// What a folder walk takes is what its help and its summary say it takes: files of every
// extension OpenCV reads and a few it does not, none of them a picture, so that each taken fails
// and each left out is listed as skipped, whatever the case of its extension.
TEST_F(BatchProgram, TakesFromFoldersTheImagesItsHelpAndSummaryName) {
    const std::vector<std::string> candidates = {".jpg",  ".JPEG", ".png",  ".Bmp", ".tif",
                                                 ".TIFF", ".jpe",  ".webp", ".pgm", ".jp2",
                                                 ".exr",  ".gif",  ".heic", ".txt"};
    std::map<fs::path, std::string> extension_of;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const fs::path file = add_text("in/f" + std::to_string(i) + candidates[i], "no picture");
        std::string lower = candidates[i];
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        extension_of[file] = lower;
    }
    const Outcome run = run_batch({"--jobs", "1", q(temp_ / "in")});
    ASSERT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string report = run.out + run.err;
    std::set<std::string> taken;
    std::set<std::string> left_out;
    for (const auto& [file, extension] : extension_of) {
        const bool failed = report.find("  " + file.string() + ": ") != std::string::npos;
        const bool skipped = report.find("  " + file.string() + "\n") != std::string::npos;
        EXPECT_NE(failed, skipped) << file << "\n" << report;
        (failed ? taken : left_out).insert(extension);
    }
    // The window's open dialog offers these, and the walk takes at least what it offers.
    for (const char* offered : {".jpg", ".png", ".bmp", ".tif"}) {
        EXPECT_EQ(taken.count(offered), 1u) << offered;
    }
    EXPECT_EQ(left_out.count(".gif"), 1u);
    EXPECT_EQ(extensions_named(report, "Skipped (not a ", " or DICOM file):"), taken) << report;
    const Outcome help = run_batch({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_EQ(extensions_named(words_of(help.out), "subfolders, for ", " and .dcm files"), taken)
        << help.out;
    const std::string manifest = file_bytes(temp_ / "in" / "nivelux-manifest.csv");
    EXPECT_EQ(extensions_named(manifest, ",not an image,\"not a ", " or DICOM file\""), taken)
        << manifest;
}

// The text tmux shows now, each line that wrapped joined again.
std::string tmux_screen(const QString& server) {
    // capture-pane reads only the visible screen, so a report longer than the window would lose
    // its first lines. Here -p prints the text to standard output and -J joins the wrapped lines,
    // without which a long path would look like two lines.
    QProcess tmux;
    tmux.start("tmux", {"-L", server, "capture-pane", "-p", "-J", "-t", "nivelux"});
    tmux.waitForFinished(10000);
    return tmux.readAllStandardOutput().toStdString();
}

// A JPEG whose first Huffman table holds more codes than it has room for.
std::vector<uchar> with_bogus_huffman_table(std::vector<uchar> jpeg) {
    // In a JPEG, a Huffman table starts with the bytes FF C4, two bytes of length and one byte
    // that names the table. The 16 counts of codes per length follow, at offsets 5 to 20. Setting
    // each to 255 claims 4080 codes where a table holds at most 256. The loop's bound keeps the
    // whole range inside the data.
    for (std::size_t at = 2; at + 21 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC4) {
            std::fill(jpeg.begin() + static_cast<long>(at + 5),
                      jpeg.begin() + static_cast<long>(at + 21), uchar{0xFF});
            return jpeg;
        }
    }
    ADD_FAILURE() << "no Huffman table";
    return jpeg;
}

// On a terminal, what the libraries say of damaged files goes to those files' results: the
// progress lines stay whole, and no library's text lands among them.
TEST_F(BatchProgram, KeepsLibraryMessagesOffTheTerminal) {
    if (QStandardPaths::findExecutable("tmux").isEmpty()) {
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh --tests installs it)";
    }
    const fs::path in = temp_ / "in";
    const fs::path out = temp_ / "out";
    add_image("in/good1.jpg", CV_8UC3, 1, 120, 160);
    const fs::path good = add_image("in/good2.jpg", CV_8UC3, 2, 120, 160);
    std::vector<uchar> bytes;
    const std::string whole = file_bytes(good);
    bytes.assign(whole.begin(), whole.end());
    const fs::path cut = in / "cut.jpg";
    write_bytes(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
    const fs::path bogus = in / "bogus.jpg";
    const std::vector<uchar> damaged = with_bogus_huffman_table(bytes);
    write_bytes(bogus, Bytes(damaged.begin(), damaged.end()));

    const QString server =
        QStringLiteral("nivelux-test-%1").arg(QCoreApplication::applicationPid());
    // The summary is written in several pieces: the screen is read once the program has ended.
    const fs::path ended = temp_ / "ended";
    const std::string command = std::string(NIVELUX_BATCH_PATH) + " --jobs 2 -o '" + out.string() +
                                "' '" + in.string() + "'; touch '" + ended.string() +
                                "'; exec sleep 300";
    QProcess start;
    start.start("tmux", {"-L", server, "-f", "/dev/null", "new-session", "-d", "-s", "nivelux",
                         "-x", "100", "-y", "30", QString::fromStdString(command)});
    ASSERT_TRUE(start.waitForFinished(10000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!fs::exists(ended) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // between looks only
    }
    screen = tmux_screen(server);
    QProcess::execute("tmux", {"-L", server, "kill-server"});
    ASSERT_NE(screen.find("Done: "), std::string::npos) << screen;

    // Library text is only on the result lines of the files it is about.
    const std::vector<std::string> owned = {
        "warning " + cut.string() + ": ", "failed " + bogus.string() + ": ",
        "warning " + bogus.string() + ": ", "  " + bogus.string() + ": ",
        "  " + cut.string() + ": "};
    for (const std::string& line : lines_of(screen)) {
        const bool report_line = line.empty() || line.rfind("done /", 0) == 0 ||
                                 line.rfind("Done: ", 0) == 0 || line == "Failed:";
        const bool owned_line = std::any_of(owned.begin(), owned.end(), [&](const std::string& o) {
            return line.rfind(o, 0) == 0;
        });
        EXPECT_TRUE(report_line || owned_line) << "not a line of the report: " << line << "\n"
                                               << screen;
        if (!owned_line) {
            for (const char* library_text : {"Premature", "Huffman", "OpenCV", "imread", "qt."}) {
                EXPECT_EQ(line.find(library_text), std::string::npos) << line;
            }
        }
    }
    // The cut file, enhanced with libjpeg's warning; the bogus one failed, and its reason holds
    // no library's words, as none spoke of it.
    EXPECT_NE(screen.find("with warnings: 1"), std::string::npos) << screen;
    std::map<std::string, Row> by_source;
    for (const Row& row : read_csv(out / "nivelux-manifest.csv")) {
        by_source[row.at("source")] = row;
    }
    // A photo cut short is said to be so in words, not libjpeg's.
    const std::string cut_reason = by_source.at(cut.string()).at("reason");
    EXPECT_NE(cut_reason.find("the file is damaged or cut short: the picture is incomplete"),
              std::string::npos)
        << cut_reason;
    EXPECT_EQ(cut_reason.find("Premature"), std::string::npos) << cut_reason;
    EXPECT_EQ(by_source.at(bogus.string()).at("reason"), "not an image OpenCV can read");
}

// One worker, and photos enough that the run is still going when the first output's line comes:
// a run of these takes a few tenths of a second, the report's lines come a tenth apart.
TEST_F(BatchProgram, CtrlCStopsWithoutHalfWrittenFiles) {
    const int count = 24;
    for (int i = 0; i < count; ++i) {
        add_image(cv::format("f%d.bmp", 10 + i), CV_8UC3, i, 1200, 1600);
    }
    QProcess process;
    process.start(QStringLiteral(NIVELUX_BATCH_PATH), {"--jobs", "1", q(temp_.path())});
    ASSERT_TRUE(process.waitForStarted());
    std::string out;
    while (out.find("done ") == std::string::npos && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput().toStdString();
    }
    // Once QProcess has seen the run end, the id is 0, and kill(0) would interrupt this test's
    // whole process group, the test runner with it.
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_GT(pid, 0) << "nivelux-batch ended before it could be interrupted:\n" << out;
    ::kill(pid, SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    const std::string err = process.readAllStandardError().toStdString();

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
