#include "view/scaled_region.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace nivelux {

namespace {

// The source samples, and their weights, that make up each output coordinate along one axis.
struct AxisTaps {
    std::vector<int> first;  // per output coordinate, its first tap; one extra entry at the end
    std::vector<int> source;
    std::vector<float> weight;
    int lowest = 0;  // the range of source coordinates used
    int highest = 0;
    // Whether an output coordinate takes the same samples with the same weights as the one
    // before it, as most do when enlarging: its result can be copied.
    std::vector<bool> repeats;

    void add(int s, double w) {
        source.push_back(s);
        weight.push_back(static_cast<float>(w));
    }
    void close_output() { first.push_back(static_cast<int>(source.size())); }
};

// Shrinking: each output sample averages the box of source samples it covers, partial pixels at
// the box ends weighted by their covered fraction (the formulas and the 1e-3 tolerance are
// OpenCV's, so the boxes fall exactly where cv::resize puts them).
void add_box_taps(AxisTaps& taps, int src_size, double scale, int d) {
    const double start = d * scale;
    const double end = start + scale;
    const double cell = std::min(scale, src_size - start);
    int inner_end = static_cast<int>(std::floor(end));
    int inner_start = static_cast<int>(std::ceil(start));
    inner_end = std::min(inner_end, src_size - 1);
    inner_start = std::min(inner_start, inner_end);
    if (inner_start - start > 1e-3) {
        taps.add(inner_start - 1, (inner_start - start) / cell);
    }
    for (int s = inner_start; s < inner_end; ++s) {
        taps.add(s, 1.0 / cell);
    }
    if (end - inner_end > 1e-3) {
        taps.add(inner_end, std::min(std::min(end - inner_end, 1.0), cell) / cell);
    }
}

// Enlarging (in either direction): OpenCV's area mode becomes a nearest-neighbour copy that
// blends two source samples only where an output pixel straddles a source pixel boundary.
void add_edge_blend_taps(AxisTaps& taps, int src_size, double scale, double inv_scale, int d) {
    int s = static_cast<int>(std::floor(d * scale));
    float f = static_cast<float>((d + 1) - (s + 1) * inv_scale);
    f = f <= 0 ? 0.f : f - std::floor(f);
    if (s >= src_size - 1) {
        s = src_size - 1;
        f = 0.f;
    }
    taps.add(s, 1.0f - f);
    if (f > 0) {
        taps.add(s + 1, f);
    }
}

AxisTaps axis_taps(int src_size, int dst_size, int from, int count, bool shrinking) {
    const double inv_scale = static_cast<double>(dst_size) / src_size;
    const double scale = 1.0 / inv_scale;
    AxisTaps taps;
    taps.first.push_back(0);
    for (int d = from; d < from + count; ++d) {
        if (shrinking) {
            add_box_taps(taps, src_size, scale, d);
        } else {
            add_edge_blend_taps(taps, src_size, scale, inv_scale, d);
        }
        taps.close_output();
    }
    const auto [lo, hi] = std::minmax_element(taps.source.begin(), taps.source.end());
    taps.lowest = *lo;
    taps.highest = *hi;
    taps.repeats.assign(count, false);
    for (int d = 1; d < count; ++d) {
        taps.repeats[d] =
            std::equal(taps.source.begin() + taps.first[d - 1], taps.source.begin() + taps.first[d],
                       taps.source.begin() + taps.first[d],
                       taps.source.begin() + taps.first[d + 1]) &&
            std::equal(taps.weight.begin() + taps.first[d - 1], taps.weight.begin() + taps.first[d],
                       taps.weight.begin() + taps.first[d],
                       taps.weight.begin() + taps.first[d + 1]);
    }
    return taps;
}

QRgb to_rgb(const float* sample, int channels, float gain) {
    auto level = [gain](float v) { return std::clamp(cvRound(v * gain), 0, 255); };
    if (channels >= 3) {
        return qRgb(level(sample[0]), level(sample[1]), level(sample[2]));
    }
    const int grey = level(sample[0]);
    return qRgb(grey, grey, grey);
}

// Rows are filtered vertically first, into one float row spanning the columns the region needs,
// then horizontally into the output pixels; the output rows are shared among the threads.
template <typename T, int CN>
void render_rows(const cv::Mat& source, const AxisTaps& xs, const AxisTaps& ys, float gain,
                 uchar* target, qsizetype target_stride) {
    const int columns = xs.highest - xs.lowest + 1;
    const int rows = static_cast<int>(ys.first.size()) - 1;
    const int outputs = static_cast<int>(xs.first.size()) - 1;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<float> line(static_cast<size_t>(columns) * CN);
        float* sums = line.data();
        for (int r = range.start; r < range.end; ++r) {
            QRgb* out = reinterpret_cast<QRgb*>(target + r * target_stride);
            if (r > range.start && ys.repeats[r]) {
                const uchar* above = target + (r - 1) * target_stride;
                std::copy_n(reinterpret_cast<const QRgb*>(above), outputs, out);
                continue;
            }
            for (int t = ys.first[r]; t < ys.first[r + 1]; ++t) {
                const T* in = source.ptr<T>(ys.source[t]) + xs.lowest * CN;
                const float w = ys.weight[t];
                if (t == ys.first[r]) {
                    for (int i = 0; i < columns * CN; ++i) {
                        sums[i] = w * static_cast<float>(in[i]);
                    }
                } else {
                    for (int i = 0; i < columns * CN; ++i) {
                        sums[i] += w * static_cast<float>(in[i]);
                    }
                }
            }
            for (int c = 0; c < outputs; ++c) {
                if (xs.repeats[c] && c > 0) {
                    out[c] = out[c - 1];
                    continue;
                }
                float pixel[CN] = {};
                for (int t = xs.first[c]; t < xs.first[c + 1]; ++t) {
                    const float* in = sums + (xs.source[t] - xs.lowest) * CN;
                    for (int k = 0; k < CN; ++k) {
                        pixel[k] += xs.weight[t] * in[k];
                    }
                }
                out[c] = to_rgb(pixel, CN, gain);
            }
        }
    });
}

template <typename T>
void render_depth(const cv::Mat& source, const AxisTaps& xs, const AxisTaps& ys, float gain,
                  uchar* target, qsizetype stride) {
    switch (source.channels()) {
        case 1:
            return render_rows<T, 1>(source, xs, ys, gain, target, stride);
        case 2:
            return render_rows<T, 2>(source, xs, ys, gain, target, stride);
        case 3:
            return render_rows<T, 3>(source, xs, ys, gain, target, stride);
        default:
            return render_rows<T, 4>(source, xs, ys, gain, target, stride);
    }
}

}  // namespace

void render_scaled_region(const cv::Mat& source, cv::Size scaled, const cv::Rect& region,
                          double gain, QImage& target, QPoint at) {
    if (region.empty()) {
        return;
    }
    // cv::resize averages boxes only when neither side grows; otherwise both axes use the
    // enlarging rule, even one that shrinks.
    const bool shrinking = scaled.width <= source.cols && scaled.height <= source.rows;
    const AxisTaps xs = axis_taps(source.cols, scaled.width, region.x, region.width, shrinking);
    const AxisTaps ys = axis_taps(source.rows, scaled.height, region.y, region.height, shrinking);

    const qsizetype stride = target.bytesPerLine();
    uchar* origin = target.bits() + at.y() * stride + at.x() * qsizetype(sizeof(QRgb));
    const float g = static_cast<float>(gain);
    switch (source.depth()) {
        case CV_8U:
            return render_depth<uchar>(source, xs, ys, g, origin, stride);
        case CV_16U:
            return render_depth<ushort>(source, xs, ys, g, origin, stride);
        case CV_32F:
            return render_depth<float>(source, xs, ys, g, origin, stride);
        default:
            return render_depth<double>(source, xs, ys, g, origin, stride);
    }
}

}  // namespace nivelux
