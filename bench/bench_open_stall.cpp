// The window's longest stall while it opens a 2592 x 1728 photo, as a JPEG file and as a DICOM
// instance holding the same picture (JPEG baseline inside), each opened in turn, interleaved, from
// the open to its restored picture: a 5 ms timer on the user-interface thread records how late it
// fires (max_stall_ms). Also the median time from the open to the picture (open_ms). The window's
// thread reads nothing of the file, so the two should stall alike.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/qt_dialogs.h"
#include "stall_probe.h"
#include "support/dicom_samples.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 9;

cv::Mat photo() {
    cv::Mat noise(1728, 2592, CV_8UC3);
    cv::RNG(1).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(9, 9), 0);
    return noise;
}

struct Files {
    fs::path folder;
    fs::path jpeg;
    fs::path dicom;
    Files() {
        std::string pattern = (fs::temp_directory_path() / "bench_open_stall_XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
        const cv::Mat bgr = photo();
        jpeg = folder / "photo.jpg";
        cv::imwrite(jpeg.string(), bgr);
        nivelux::DicomSample sample;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        sample.frames = {rgb};
        sample.transfer_syntax = nivelux::JPEG_BASELINE;
        dicom = folder / "photo.dcm";
        nivelux::write_dicom_sample(dicom, sample);
    }
    ~Files() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

struct Opened {
    double ms;
    double stall_ms;
};

Opened open_to_picture(nivelux::App& app, const fs::path& path) {
    StallProbe probe;
    const auto start = std::chrono::steady_clock::now();
    app.open_image(path);
    while (app.has_jobs_running() || app.file_path != path) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return {elapsed.count(), static_cast<double>(probe.worst_ms())};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_open_stall(benchmark::State& state) {
    const Files files;
    nivelux::QtDialogs dialogs;  // never shown
    nivelux::App app(dialogs);
    app.show();
    QCoreApplication::processEvents();
    open_to_picture(app, files.jpeg);  // the first open warms the plans and the decoders
    std::vector<double> jpeg_ms;
    std::vector<double> dicom_ms;
    double jpeg_stall = 0;
    double dicom_stall = 0;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            const Opened jpeg = open_to_picture(app, files.jpeg);
            const Opened dicom = open_to_picture(app, files.dicom);
            jpeg_ms.push_back(jpeg.ms);
            dicom_ms.push_back(dicom.ms);
            jpeg_stall = std::max(jpeg_stall, jpeg.stall_ms);
            dicom_stall = std::max(dicom_stall, dicom.stall_ms);
        }
    }
    state.counters["jpeg_max_stall_ms"] = jpeg_stall;
    state.counters["dicom_max_stall_ms"] = dicom_stall;
    state.counters["jpeg_open_ms"] = median(jpeg_ms);
    state.counters["dicom_open_ms"] = median(dicom_ms);
}
BENCHMARK(BM_open_stall)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
