#include "view/scaled_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace nivelux {

namespace {

// The source samples, and their weights, that make up each output coordinate along one axis.
// They are always a run of neighbouring samples.
struct AxisTaps {
    std::vector<int> start;  // per output coordinate, the first source coordinate of its run
    std::vector<int> first;  // per output coordinate, its first weight; one extra entry at the end
    std::vector<float> weight;
    int lowest = 0;  // the range of source coordinates used
    int highest = 0;
    // Whether an output coordinate takes the same samples with the same weights as the one
    // before it, as most do when enlarging: its result can be copied.
    std::vector<bool> repeats;
    // When no output takes more than two samples (enlarging, or shrinking by less than half):
    // two weights per output, the second 0 where there is one sample, for a loop without an
    // inner loop. Empty otherwise.
    std::vector<float> pair_weight;

    void add(int s, double w) {
        if (start.size() < first.size()) {
            start.push_back(s);
        }
        weight.push_back(static_cast<float>(w));
    }
    void close_output() {
        if (start.size() < first.size()) {  // no sample at all: weighs nothing
            start.push_back(start.empty() ? 0 : start.back());
        }
        first.push_back(static_cast<int>(weight.size()));
    }
    int taps(int d) const { return first[d + 1] - first[d]; }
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
    taps.lowest = taps.start.front();
    taps.highest = taps.lowest;
    for (int d = 0; d < count; ++d) {
        taps.highest = std::max(taps.highest, taps.start[d] + taps.taps(d) - 1);
    }
    bool pairs = true;
    for (int d = 0; d < count; ++d) {
        pairs = pairs && taps.taps(d) <= 2;
    }
    for (int d = 0; pairs && d < count; ++d) {
        taps.pair_weight.push_back(taps.taps(d) > 0 ? taps.weight[taps.first[d]] : 0.f);
        taps.pair_weight.push_back(taps.taps(d) == 2 ? taps.weight[taps.first[d] + 1] : 0.f);
    }
    taps.repeats.assign(count, false);
    for (int d = 1; d < count; ++d) {
        const auto weights = taps.weight.begin();
        taps.repeats[d] = taps.start[d] == taps.start[d - 1] && taps.taps(d) == taps.taps(d - 1) &&
                          std::equal(weights + taps.first[d - 1], weights + taps.first[d],
                                     weights + taps.first[d]);
    }
    return taps;
}

inline int to_level(float sample, float gain) {
    return std::clamp(cvRound(sample * gain), 0, 255);
}

template <int CN>
inline QRgb to_rgb(const float* sample, float gain) {
    if constexpr (CN >= 3) {
        return qRgb(to_level(sample[0], gain), to_level(sample[1], gain),
                    to_level(sample[2], gain));
    }
    const int grey = to_level(sample[0], gain);
    return qRgb(grey, grey, grey);
}

// Sets `sums` to the weighted sum of the source rows that output row r takes, over `count`
// samples from sample `from` on. Runs of 8-bit rows with one weight are added up exactly in 16
// bits and weighted once: a shrinking box is mostly such a run, so most multiplications go.
template <typename T>
void filter_vertically(const cv::Mat& source, const AxisTaps& ys, int r, int from, int count,
                       float* sums, std::vector<uint16_t>& run_sum) {
    const int end = ys.first[r + 1];
    if (end == ys.first[r]) {
        std::fill_n(sums, count, 0.f);
    }
    bool first = true;
    for (int t = ys.first[r]; t < end;) {
        const float w = ys.weight[t];
        int run_end = t + 1;
        if constexpr (std::is_same_v<T, uchar>) {
            while (run_end < end && ys.weight[run_end] == w && run_end - t < 257) {
                ++run_end;
            }
        }
        if (run_end - t == 1) {
            const T* in = source.ptr<T>(ys.start[r] + t - ys.first[r]) + from;
            for (int i = 0; i < count; ++i) {
                sums[i] = (first ? 0.f : sums[i]) + w * static_cast<float>(in[i]);
            }
        } else {
            uint16_t* run = run_sum.data();
            const int row = ys.start[r] + t - ys.first[r];
            std::copy_n(source.ptr<uchar>(row) + from, count, run);
            for (int u = 1; u < run_end - t; ++u) {
                const uchar* in = source.ptr<uchar>(row + u) + from;
                for (int i = 0; i < count; ++i) {
                    run[i] += in[i];
                }
            }
            for (int i = 0; i < count; ++i) {
                sums[i] = (first ? 0.f : sums[i]) + w * static_cast<float>(run[i]);
            }
        }
        first = false;
        t = run_end;
    }
}

// Writes one output row from the vertically filtered samples `sums`.
template <int CN>
void filter_horizontally(const float* sums, const AxisTaps& xs, float gain, QRgb* out) {
    const int outputs = static_cast<int>(xs.start.size());
    for (int c = 0; c < outputs; ++c) {
        if (c > 0 && xs.repeats[c]) {
            out[c] = out[c - 1];
            continue;
        }
        const float* in = sums + (xs.start[c] - xs.lowest) * CN;
        const float* w = xs.weight.data() + xs.first[c];
        const int taps = xs.taps(c);
        float pixel[CN] = {};
        for (int t = 0; t < taps; ++t, in += CN) {
            for (int k = 0; k < CN; ++k) {
                pixel[k] += w[t] * in[k];
            }
        }
        out[c] = to_rgb<CN>(pixel, gain);
    }
}

// The same with two samples per output (see AxisTaps::pair_weight); `sums` has room for one
// sample past the last one used.
template <int CN>
void filter_horizontally_in_pairs(const float* sums, const AxisTaps& xs, float gain, QRgb* out) {
    const int outputs = static_cast<int>(xs.start.size());
    for (int c = 0; c < outputs; ++c) {
        if (c > 0 && xs.repeats[c]) {
            out[c] = out[c - 1];
            continue;
        }
        const float* in = sums + (xs.start[c] - xs.lowest) * CN;
        const float w0 = xs.pair_weight[2 * c];
        const float w1 = xs.pair_weight[2 * c + 1];
        float pixel[CN];
        for (int k = 0; k < CN; ++k) {
            pixel[k] = w0 * in[k] + w1 * in[CN + k];
        }
        out[c] = to_rgb<CN>(pixel, gain);
    }
}

// Rows are filtered vertically first, into one float row spanning the columns the region needs,
// then horizontally into the output pixels; the output rows are shared among the threads.
template <typename T, int CN>
void render_rows(const cv::Mat& source, const AxisTaps& xs, const AxisTaps& ys, float gain,
                 uchar* target, qsizetype target_stride) {
    const int count = (xs.highest - xs.lowest + 1) * CN;
    const int rows = static_cast<int>(ys.start.size());
    const int outputs = static_cast<int>(xs.start.size());
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<float> sums(count + CN);
        std::vector<uint16_t> run_sum(std::is_same_v<T, uchar> ? count : 0);
        for (int r = range.start; r < range.end; ++r) {
            QRgb* out = reinterpret_cast<QRgb*>(target + r * target_stride);
            if (r > range.start && ys.repeats[r]) {
                const uchar* above = target + (r - 1) * target_stride;
                std::copy_n(reinterpret_cast<const QRgb*>(above), outputs, out);
                continue;
            }
            filter_vertically<T>(source, ys, r, xs.lowest * CN, count, sums.data(), run_sum);
            if (xs.pair_weight.empty()) {
                filter_horizontally<CN>(sums.data(), xs, gain, out);
            } else {
                filter_horizontally_in_pairs<CN>(sums.data(), xs, gain, out);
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
