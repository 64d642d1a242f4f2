// The README's picture of the window: a generated fundus photo, opened as the command line opens
// it, restored and shown with CLAHE 2.0, grabbed from the offscreen platform. Run by
// scripts/screenshot.sh, and by a test.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/fake_dialogs.h"
#include "app/start_window.h"
#include "jobs/process_policy.h"
#include "support/temp_folder.h"

namespace {

// A retina as a fundus camera frames it: a round orange field on black, darker towards its rim,
// the bright optic disc, the dark macula and vessels branching from the disc; softened, as a
// real photo is, so that the restoration has something to sharpen.
cv::Mat fundus_photo() {
    const cv::Size size(1200, 900);
    const cv::Point centre(600, 450);
    cv::Mat photo(size, CV_32FC3, cv::Scalar(0, 0, 0));
    for (int r = 0; r < size.height; ++r) {
        for (int c = 0; c < size.width; ++c) {
            const double d = std::hypot(c - centre.x, r - centre.y) / 430.0;
            if (d < 1.0) {
                const double fall = 1.0 - 0.55 * d * d;
                photo.at<cv::Vec3f>(r, c) = cv::Vec3f(30 * fall, 95 * fall, 215 * fall);
            }
        }
    }
    cv::circle(photo, {600, 460}, 45, cv::Scalar(10, 40, 120), cv::FILLED);  // macula
    cv::Mat vessels = cv::Mat::zeros(size, CV_8U);
    const cv::Point disc(830, 430);
    cv::RNG rng(7);
    for (int i = 0; i < 9; ++i) {
        const double angle = i * 2 * M_PI / 9 + rng.uniform(-0.2, 0.2);
        cv::Point from = disc;
        double heading = angle;
        for (int step = 0; step < 14; ++step) {
            heading += rng.uniform(-0.25, 0.25);
            const cv::Point to = from + cv::Point(static_cast<int>(32 * std::cos(heading)),
                                                  static_cast<int>(32 * std::sin(heading)));
            cv::line(vessels, from, to, cv::Scalar(255), std::max(2, 9 - step / 2), cv::LINE_AA);
            from = to;
        }
    }
    cv::Mat vessel_mask;
    vessels.convertTo(vessel_mask, CV_32F, 1.0 / 255);
    cv::cvtColor(vessel_mask, vessel_mask, cv::COLOR_GRAY2BGR);
    photo = photo.mul(cv::Scalar::all(1) - 0.6 * vessel_mask);
    cv::circle(photo, disc, 70, cv::Scalar(120, 200, 250), cv::FILLED, cv::LINE_AA);  // optic disc
    cv::Mat field = cv::Mat::zeros(size, CV_8U);
    cv::circle(field, centre, 430, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(photo, photo, {0, 0}, 3.0);
    cv::Mat noise(size, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 1.5);
    photo += noise;
    cv::Mat out;
    photo.convertTo(out, CV_8UC3);
    out.setTo(cv::Scalar::all(0), field == 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshot OUT.png\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    nivelux::apply_window_process_policy();
    QApplication application(argc, argv);
    const nivelux::TempFolder folder;
    const std::filesystem::path photo = folder / "fundus.jpg";
    if (!cv::imwrite(photo.string(), fundus_photo())) {
        std::fprintf(stderr, "window_screenshot: cannot write %s\n", photo.c_str());
        return 1;
    }

    nivelux::FakeDialogs dialogs;
    nivelux::App window(dialogs);
    window.resize(960, 720);
    nivelux::start_window(window, photo);
    const auto shows = [&](const char* version) {
        return !window.is_busy() && !window.has_jobs_running() &&
               window.status_version()->text().startsWith(QString::fromLatin1(version));
    };
    if (!QTest::qWaitFor([&] { return shows("Restored"); }, 120000)) {
        std::fprintf(stderr, "window_screenshot: the photo was not restored\n");
        return 1;
    }
    QTest::mouseClick(nivelux::AppProbe(window).clahe_buttons().at(2.0), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return shows("CLAHE 2.0"); }, 120000)) {
        std::fprintf(stderr, "window_screenshot: CLAHE was not applied\n");
        return 1;
    }
    // The view draws its tiles as they are prepared: grab once two grabs in a row agree.
    QImage last;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        QTest::qWait(200);
        const QImage now = window.grab().toImage();
        if (now == last) {
            break;
        }
        last = now;
    }
    if (last.isNull() || !last.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "window_screenshot: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
