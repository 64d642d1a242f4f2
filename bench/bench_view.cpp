// Times the image view on a 5184 x 3456 photo in a 1000 x 650 view, as the user meets it: the
// redraw after a drag event, after a wheel step and after a new set of images arrives, at the
// fit zoom, at zoom 1 and at zoom 10, each including the paint. The reference is the redraw
// that scales the whole picture and converts all of it for the screen, timed at the two zooms
// where that is still possible (at zoom 10 it would be a 12-gigabyte picture).
//
// Time is wall-clock time; the CPU column is the whole process's, both threads of the scaling
// included, and is the steadier of the two on a busy machine. Counters: view_bytes is the
// drawable image the view keeps after the run, view_images the same in view-sized 32-bit images. Run with --benchmark_filter=baseline or =zoom_10 under
// /usr/bin/time -v to compare peak memory.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

#include "view/image_canvas.h"

namespace {

constexpr int VIEW_WIDTH = 1000;
constexpr int VIEW_HEIGHT = 650;
const cv::Size PHOTO(5184, 3456);

struct ZoomCase {
    const char* name;
    double zoom;  // 0: the fit zoom
};
const ZoomCase ZOOMS[] = {{"fit", 0.0}, {"1", 1.0}, {"10", 10.0}};

cv::Mat make_photo(int seed) {
    cv::Mat photo(PHOTO, CV_8UC3);
    cv::RNG(seed).fill(photo, cv::RNG::UNIFORM, 0, 256);
    return photo;
}

// Two different photos of one size, built once: a new set of images must not be the old one.
const cv::Mat& photo(int which) {
    static const cv::Mat photos[2] = {make_photo(1), make_photo(2)};
    return photos[which];
}

std::unique_ptr<nivelux::ImageCanvas> open_view(double zoom) {
    auto canvas = std::make_unique<nivelux::ImageCanvas>();
    canvas->resize(VIEW_WIDTH, VIEW_HEIGHT);
    canvas->show();
    QApplication::processEvents();
    canvas->show_images(photo(0), photo(0), cv::Mat(), true);
    if (zoom > 0) {
        canvas->zoom = zoom;
        canvas->_update_canvas();
    }
    canvas->repaint();
    return canvas;
}

void report_memory(benchmark::State& state, const nivelux::ImageCanvas& canvas) {
    const double bytes = static_cast<double>(canvas.tk_image_combined.sizeInBytes());
    state.counters["view_bytes"] = bytes;
    state.counters["view_images"] = bytes / (VIEW_WIDTH * VIEW_HEIGHT * 4.0);
}

void send_drag_motion(nivelux::ImageCanvas& canvas, QPointF to) {
    QMouseEvent motion(QEvent::MouseMove, to, canvas.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&canvas, &motion);
}

// Motion events `stride` pixels apart, sweeping to the right and back. A steady drag moves
// 8 pixels per event and mostly stays inside the part the view keeps; a fling moves 150, more
// than the kept margin, so that every event scales a newly uncovered strip.
void drag_redraw(benchmark::State& state, double zoom, double stride) {
    auto canvas = open_view(zoom);
    QPointF at(300, 300);
    QMouseEvent press(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.get(), &press);
    const int events_per_sweep = static_cast<int>(400 / stride) + 1;
    int step = 0;
    for (auto _ : state) {
        const double dx = (step++ / events_per_sweep) % 2 == 0 ? stride : -stride;
        at += QPointF(dx, dx / 4);
        send_drag_motion(*canvas, at);
        canvas->repaint();
    }
    report_memory(state, *canvas);
}

void steady_drag_redraw(benchmark::State& state, double zoom) {
    drag_redraw(state, zoom, 8);
}

void fling_drag_redraw(benchmark::State& state, double zoom) {
    drag_redraw(state, zoom, 150);
}

// One wheel notch from the zoom under test: in, except at zoom 10 where in changes nothing.
void wheel_redraw(benchmark::State& state, double zoom) {
    auto canvas = open_view(zoom);
    const double start = canvas->zoom;
    const int delta = start >= 10.0 ? -120 : 120;
    const QPointF at(300, 300);
    for (auto _ : state) {
        state.PauseTiming();
        canvas->zoom = start;
        canvas->offset_x = 0;
        canvas->offset_y = 0;
        canvas->_update_canvas();
        state.ResumeTiming();
        QWheelEvent notch(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &notch);
        canvas->repaint();
    }
    report_memory(state, *canvas);
}

// A restoration result arriving: new images, the zoom and pan kept.
void install_redraw(benchmark::State& state, double zoom) {
    auto canvas = open_view(zoom);
    int which = 0;
    for (auto _ : state) {
        which = 1 - which;
        canvas->show_images(photo(which), photo(which));
        canvas->repaint();
    }
    report_memory(state, *canvas);
}

// The reference: every redraw scales the whole photo and converts all of it for the screen.
void whole_picture_redraw(benchmark::State& state, double zoom) {
    auto canvas = open_view(zoom);
    const double z = canvas->zoom;
    const cv::Size scaled(static_cast<int>(PHOTO.width * z), static_cast<int>(PHOTO.height * z));
    for (auto _ : state) {
        cv::Mat resized;
        cv::resize(photo(0), resized, scaled, 0, 0, cv::INTER_AREA);
        QImage drawable(resized.data, resized.cols, resized.rows, resized.step,
                        QImage::Format_RGB888);
        QImage converted = drawable.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(converted.constBits());
        state.counters["view_bytes"] =
            static_cast<double>(resized.total() * resized.elemSize() + converted.sizeInBytes());
    }
}

// Only the photos and an empty view: the memory every other run adds to.
void baseline(benchmark::State& state) {
    nivelux::ImageCanvas canvas;
    canvas.resize(VIEW_WIDTH, VIEW_HEIGHT);
    benchmark::DoNotOptimize(photo(0).data);
    benchmark::DoNotOptimize(photo(1).data);
    for (auto _ : state) {
        canvas.repaint();
    }
}

void register_all() {
    using Run = void (*)(benchmark::State&, double);
    const std::pair<const char*, Run> runs[] = {
        {"drag_redraw", steady_drag_redraw},
        {"fling_drag_redraw", fling_drag_redraw},
        {"wheel_redraw", wheel_redraw},
        {"install_redraw", install_redraw},
    };
    for (const auto& [name, run] : runs) {
        for (const ZoomCase& z : ZOOMS) {
            benchmark::RegisterBenchmark((std::string(name) + "/zoom_" + z.name).c_str(), run,
                                         z.zoom)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
        }
    }
    for (const ZoomCase& z : {ZOOMS[0], ZOOMS[1]}) {
        benchmark::RegisterBenchmark((std::string("whole_picture_redraw/zoom_") + z.name).c_str(),
                                     whole_picture_redraw, z.zoom)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("baseline", baseline)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
