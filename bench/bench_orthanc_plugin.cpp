// The Orthanc plugin against nivelux-batch, and Orthanc storing a study with the plugin loaded
// against without it, in interleaved runs on the same photos, cores and machine:
//   - photos enhanced per second: the plugin enhancing the photos an archive holds (from its
//     start to the last source's record), against nivelux-batch writing the same photos' derived
//     instances with as many jobs as the plugin has threads;
//   - the seconds storescu takes to store the study into an Orthanc with the plugin enhancing as
//     the photos arrive, against one without the plugin.
// Usage: bench_orthanc_plugin [photos [runs [threads]]]; prints each run and the medians' ratios.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/dicom_samples.h"
#include "support/orthanc_archive.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fundus-sized photo: smooth shading with texture, different for each seed.
DicomSample photo(int seed) {
    DicomSample sample;
    cv::RNG rng(seed);
    cv::Mat frame(1536, 2048, CV_8UC3);
    for (int r = 0; r < frame.rows; ++r) {
        for (int c = 0; c < frame.cols; ++c) {
            const double x = static_cast<double>(c) / frame.cols;
            const double y = static_cast<double>(r) / frame.rows;
            const double wave = 25 * std::sin(9 * x * y + seed);
            frame.at<cv::Vec3b>(r, c) = {
                cv::saturate_cast<uchar>(120 + 60 * x + wave + rng.uniform(-8, 8)),
                cv::saturate_cast<uchar>(70 + 50 * y - wave + rng.uniform(-8, 8)),
                cv::saturate_cast<uchar>(40 + 30 * x * y + rng.uniform(-8, 8))};
        }
    }
    sample.frames.push_back(frame);
    sample.laterality = "R";
    sample.acquisition_date = "20240517";
    return sample;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

double store(const OrthancArchive& archive, const std::vector<fs::path>& files) {
    QStringList arguments{"-aet",     "CAMERA",    "-aec",
                          "TESTPACS", "127.0.0.1", QString::number(archive.dicom_port())};
    for (const fs::path& file : files) {
        arguments << QString::fromStdString(file.string());
    }
    const auto start = Clock::now();
    if (!run("/usr/bin/storescu", arguments)) {
        std::fprintf(stderr, "storescu failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

int done(const OrthancArchive& archive) {
    const auto answer = archive.get("/nivelux/status");
    return answer ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                        .object()
                        .value("Done")
                        .toInt()
                  : 0;
}

OrthancOptions plugin(const std::string& block) {
    return OrthancOptions{{NIVELUX_ORTHANC_PLUGIN}, "\"Nivelux\": " + block + ",", false};
}

}  // namespace
}  // namespace nivelux

int main(int argc, char** argv) {
    using namespace nivelux;
    QCoreApplication application(argc, argv);
    // scripts/bench.sh gives every bench_ program Google Benchmark's options, which this passes
    // over.
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--", 0) != 0) {
            numbers.push_back(std::atoi(argv[i]));
        }
    }
    const int photos = numbers.size() > 0 ? numbers[0] : 12;
    const int runs = numbers.size() > 1 ? numbers[1] : 5;
    const int threads = numbers.size() > 2 ? numbers[2] : 2;
    TempFolder temp;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);  // no measured plans for either
    std::vector<fs::path> files;
    for (int i = 0; i < photos; ++i) {
        files.push_back(temp / ("photo" + std::to_string(i) + ".dcm"));
        write_dicom_sample(files.back(), photo(i));
    }
    const std::string threads_text = std::to_string(threads);
    std::vector<double> batch_rate, plugin_rate, store_without, store_with;
    for (int r = 0; r < runs; ++r) {
        // nivelux-batch on the photos.
        const fs::path out = temp / ("batch" + std::to_string(r));
        QStringList arguments{"--jobs", QString::fromStdString(threads_text), "-o",
                              QString::fromStdString(out.string())};
        for (const fs::path& file : files) {
            arguments << QString::fromStdString(file.string());
        }
        auto start = Clock::now();
        run(NIVELUX_BATCH_PATH, arguments);
        batch_rate.push_back(photos / seconds_since(start));

        // The plugin on the same photos, stored beforehand: from its start to its last record.
        {
            OrthancArchive archive("TESTPACS", plugin("{\"Automatic\": false}"));
            store(archive, files);
            archive.stop_within(std::chrono::seconds(60));
            archive.reconfigure(
                plugin("{\"EnhanceEarlier\": true, \"Threads\": " + threads_text + "}"));
            archive.restart();
            start = Clock::now();
            while (done(archive) < photos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            plugin_rate.push_back(photos / seconds_since(start));
        }

        // Storing the study, without the plugin and with it enhancing as the photos come.
        {
            OrthancArchive archive("TESTPACS");
            store_without.push_back(store(archive, files));
        }
        {
            OrthancArchive archive("TESTPACS", plugin("{\"Threads\": " + threads_text + "}"));
            store_with.push_back(store(archive, files));
        }
        std::printf(
            "run %d: batch %.3f photos/s, plugin %.3f photos/s; store %.3f s without, "
            "%.3f s with the plugin\n",
            r + 1, batch_rate.back(), plugin_rate.back(), store_without.back(), store_with.back());
        std::fflush(stdout);
    }
    std::printf("%d photos of 2048 x 1536, %d threads, medians of %d interleaved runs:\n", photos,
                threads, runs);
    std::printf("  photos/s: plugin %.3f, nivelux-batch %.3f, plugin's ratio %.2f\n",
                median(plugin_rate), median(batch_rate), median(plugin_rate) / median(batch_rate));
    std::printf("  storing the study: %.3f s with the plugin, %.3f s without, ratio %.2f\n",
                median(store_with), median(store_without),
                median(store_with) / median(store_without));
    return 0;
}
