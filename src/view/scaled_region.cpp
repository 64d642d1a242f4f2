#include "view/scaled_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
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
            const T* in = source.ptr<T>(ys.source[t]) + from;
            for (int i = 0; i < count; ++i) {
                sums[i] = (first ? 0.f : sums[i]) + w * static_cast<float>(in[i]);
            }
        } else {
            uint16_t* run = run_sum.data();
            std::copy_n(source.ptr<uchar>(ys.source[t]) + from, count, run);
            for (int u = t + 1; u < run_end; ++u) {
                const uchar* in = source.ptr<uchar>(ys.source[u]) + from;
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

// The horizontal taps laid out for enlarging, where no output takes more than two samples:
// fixed pairs, the second weighted 0 where there is only one, so the loop has no inner loop.
struct TapPairs {
    std::vector<int> first;  // offsets into the vertically filtered row
    std::vector<int> second;
    std::vector<float> first_weight;
    std::vector<float> second_weight;
};

std::optional<TapPairs> tap_pairs(const AxisTaps& xs, int channels) {
    const int outputs = static_cast<int>(xs.first.size()) - 1;
    TapPairs pairs;
    for (int c = 0; c < outputs; ++c) {
        const int t = xs.first[c];
        const int taps = xs.first[c + 1] - t;
        if (taps > 2) {
            return std::nullopt;
        }
        const int second = taps == 2 ? t + 1 : t;
        pairs.first.push_back((xs.source[t] - xs.lowest) * channels);
        pairs.second.push_back((xs.source[second] - xs.lowest) * channels);
        pairs.first_weight.push_back(xs.weight[t]);
        pairs.second_weight.push_back(taps == 2 ? xs.weight[second] : 0.f);
    }
    return pairs;
}

// Writes one output row from the vertically filtered samples `sums`.
template <int CN>
void filter_horizontally(const float* sums, const AxisTaps& xs, float gain, QRgb* out) {
    const int outputs = static_cast<int>(xs.first.size()) - 1;
    for (int c = 0; c < outputs; ++c) {
        if (c > 0 && xs.repeats[c]) {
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
        out[c] = to_rgb<CN>(pixel, gain);
    }
}

template <int CN>
void filter_horizontally(const float* sums, const AxisTaps& xs, const TapPairs& pairs, float gain,
                         QRgb* out) {
    const int outputs = static_cast<int>(pairs.first.size());
    for (int c = 0; c < outputs; ++c) {
        if (c > 0 && xs.repeats[c]) {
            out[c] = out[c - 1];
            continue;
        }
        const float* a = sums + pairs.first[c];
        const float* b = sums + pairs.second[c];
        const float wa = pairs.first_weight[c];
        const float wb = pairs.second_weight[c];
        float pixel[CN];
        for (int k = 0; k < CN; ++k) {
            pixel[k] = wa * a[k] + wb * b[k];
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
    const int rows = static_cast<int>(ys.first.size()) - 1;
    const int outputs = static_cast<int>(xs.first.size()) - 1;
    const std::optional<TapPairs> pairs = tap_pairs(xs, CN);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<float> sums(count);
        std::vector<uint16_t> run_sum(std::is_same_v<T, uchar> ? count : 0);
        for (int r = range.start; r < range.end; ++r) {
            QRgb* out = reinterpret_cast<QRgb*>(target + r * target_stride);
            if (r > range.start && ys.repeats[r]) {
                const uchar* above = target + (r - 1) * target_stride;
                std::copy_n(reinterpret_cast<const QRgb*>(above), outputs, out);
                continue;
            }
            filter_vertically<T>(source, ys, r, xs.lowest * CN, count, sums.data(), run_sum);
            if (pairs) {
                filter_horizontally<CN>(sums.data(), xs, *pairs, gain, out);
            } else {
                filter_horizontally<CN>(sums.data(), xs, gain, out);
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
