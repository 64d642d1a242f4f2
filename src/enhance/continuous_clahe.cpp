#include "enhance/continuous_clahe.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "enhance/parallel_rows.h"

namespace nivelux {

namespace {

constexpr int LEVELS = 256;

// One tile's mapping at each whole level, with the top level repeated so that a value of exactly
// 255 interpolates without a bounds check.
using TileTable = std::array<float, LEVELS + 1>;

struct Tiling {
    cv::Mat source;  // the plane, padded as OpenCV pads it when the grid does not divide it
    cv::Size tile;
};

// OpenCV pads by (grid - size % grid) rows and columns whenever either side is not divisible,
// which adds a whole tile's worth on a side that was divisible; the tiles must match its own.
Tiling tiling_of(const cv::Mat& levels, cv::Size grid) {
    if (levels.cols % grid.width == 0 && levels.rows % grid.height == 0) {
        return {levels, cv::Size(levels.cols / grid.width, levels.rows / grid.height)};
    }
    cv::Mat padded;
    cv::copyMakeBorder(levels, padded, 0, grid.height - levels.rows % grid.height, 0,
                       grid.width - levels.cols % grid.width, cv::BORDER_REFLECT_101);
    return {padded, cv::Size(padded.cols / grid.width, padded.rows / grid.height)};
}

int nearest_level(float value) {
    return std::clamp(cvRound(value), 0, LEVELS - 1);
}

std::array<int, LEVELS> histogram(const cv::Mat& tile) {
    std::array<int, LEVELS> counts{};
    for (int y = 0; y < tile.rows; ++y) {
        const float* row = tile.ptr<float>(y);
        for (int x = 0; x < tile.cols; ++x) {
            ++counts[nearest_level(row[x])];
        }
    }
    return counts;
}

// In OpenCV's integer steps, so that whole levels come out as its own tables do.
void clip_and_spread(std::array<int, LEVELS>& counts, int limit) {
    int clipped = 0;
    for (int& count : counts) {
        if (count > limit) {
            clipped += count - limit;
            count = limit;
        }
    }
    const int batch = clipped / LEVELS;
    int residual = clipped - batch * LEVELS;
    for (int& count : counts) {
        count += batch;
    }
    if (residual != 0) {
        const int step = std::max(LEVELS / residual, 1);
        for (int i = 0; i < LEVELS && residual > 0; i += step, --residual) {
            ++counts[i];
        }
    }
}

TileTable table_of(const cv::Mat& tile, int limit) {
    std::array<int, LEVELS> counts = histogram(tile);
    if (limit > 0) {
        clip_and_spread(counts, limit);
    }
    const float scale = static_cast<float>(LEVELS - 1) / static_cast<float>(tile.total());
    TileTable table;
    int sum = 0;
    for (int i = 0; i < LEVELS; ++i) {
        sum += counts[i];
        table[i] = static_cast<float>(sum) * scale;
    }
    table[LEVELS] = table[LEVELS - 1];
    return table;
}

std::vector<TileTable> tile_tables(const Tiling& tiling, cv::Size grid, double clip,
                                   RowWorkers& workers) {
    const int area = tiling.tile.area();
    const int limit = clip > 0 ? std::max(static_cast<int>(clip * area / LEVELS), 1) : 0;
    std::vector<TileTable> tables(static_cast<std::size_t>(grid.area()));
    parallel_rows(
        workers, 0, grid.area(), 1, [] { return 0; },
        [&](int index, int) {
            const cv::Rect rect((index % grid.width) * tiling.tile.width,
                                (index / grid.width) * tiling.tile.height, tiling.tile.width,
                                tiling.tile.height);
            tables[static_cast<std::size_t>(index)] = table_of(tiling.source(rect), limit);
        });
    return tables;
}

// Where a row or column falls between the centres of two tiles, as OpenCV's blend places it.
struct Between {
    int first;
    int second;
    float weight;  // of the second
};

Between between(int position, float inverse_tile, int tiles) {
    const float at = static_cast<float>(position) * inverse_tile - 0.5f;
    const int first = cvFloor(at);
    return {std::max(first, 0), std::min(first + 1, tiles - 1), at - static_cast<float>(first)};
}

struct Lookup {
    int level;
    float fraction;
};

// Written so that a NaN lands on level 0 rather than on an undefined conversion.
Lookup lookup_of(float value) {
    const float clamped = value > 0 ? std::min(value, static_cast<float>(LEVELS - 1)) : 0.0f;
    const int level = static_cast<int>(clamped);
    return {level, clamped - static_cast<float>(level)};
}

float mapped(const TileTable& table, Lookup at) {
    const float low = table[static_cast<std::size_t>(at.level)];
    return low + at.fraction * (table[static_cast<std::size_t>(at.level) + 1] - low);
}

}  // namespace

cv::Mat continuous_clahe(const cv::Mat& levels, double clip, cv::Size grid) {
    RowWorkers workers(usable_cores());
    return continuous_clahe(levels, clip, grid, workers);
}

cv::Mat continuous_clahe(const cv::Mat& levels, double clip, cv::Size grid, RowWorkers& workers) {
    CV_Assert(levels.type() == CV_32FC1 && grid.width > 0 && grid.height > 0);
    const Tiling tiling = tiling_of(levels, grid);
    const std::vector<TileTable> tables = tile_tables(tiling, grid, clip, workers);

    std::vector<Between> columns(static_cast<std::size_t>(levels.cols));
    const float inverse_width = 1.0f / static_cast<float>(tiling.tile.width);
    for (int x = 0; x < levels.cols; ++x) {
        columns[static_cast<std::size_t>(x)] = between(x, inverse_width, grid.width);
    }
    const float inverse_height = 1.0f / static_cast<float>(tiling.tile.height);
    cv::Mat result(levels.size(), CV_32FC1);
    parallel_rows(workers, 0, levels.rows, [&](int y) {
        const Between row = between(y, inverse_height, grid.height);
        const TileTable* above = &tables[static_cast<std::size_t>(row.first * grid.width)];
        const TileTable* below = &tables[static_cast<std::size_t>(row.second * grid.width)];
        const float* in = levels.ptr<float>(y);
        float* out = result.ptr<float>(y);
        for (int x = 0; x < levels.cols; ++x) {
            const Between& column = columns[static_cast<std::size_t>(x)];
            const Lookup at = lookup_of(in[x]);
            const float top = mapped(above[column.first], at) * (1 - column.weight) +
                              mapped(above[column.second], at) * column.weight;
            const float bottom = mapped(below[column.first], at) * (1 - column.weight) +
                                 mapped(below[column.second], at) * column.weight;
            out[x] = top * (1 - row.weight) + bottom * row.weight;
        }
    });
    return result;
}

}  // namespace nivelux
