/*
 * Answers from a fixed table which sample depths and channel counts a format keeps. The queries
 * stores and holds both go through find_stored, which returns the matching table entry or null;
 * holds also wants that entry to be exact. formats_holding runs the same query over the table's
 * own extensions and then asks OpenCV for a writer, so its answer depends on the build while the
 * other two do not.
 */
#include "io/raster/format_capacity.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/raster/extension_name.h"

namespace nivelux {

namespace {

// Stands for every pairing of its depths and channels: {CV_8U, CV_16U} with {1, 3, 4} means six. A
// format needs a second entry where exactness differs, as .webp does for 3 and 4 channels.
struct Stored {
    std::vector<int> depths;
    std::vector<int> channels;
    bool exact;
};

struct Capacity {
    std::vector<std::string> extensions;
    std::vector<Stored> stored;
};

// The static table outlives the call, which keeps the pointers find_stored returns valid.
const std::vector<Capacity>& capacities() {
    static const std::vector<Capacity> table = {
        {{".png"}, {{{CV_8U, CV_16U}, {1, 3, 4}, true}}},
        {{".tif", ".tiff"},
         {{{CV_8U, CV_16U, CV_32F}, {1, 3, 4}, true},
          {{CV_64F, CV_8S, CV_16S, CV_32S}, {1}, true}}},
        {{".bmp", ".dib"}, {{{CV_8U}, {1, 3}, true}}},
        {{".pgm"}, {{{CV_8U, CV_16U}, {1}, true}}},
        {{".ppm"}, {{{CV_8U, CV_16U}, {3}, true}}},
        {{".pnm"}, {{{CV_8U, CV_16U}, {1, 3}, true}}},
        {{".pfm"}, {{{CV_32F}, {1, 3}, true}}},
        {{".exr"}, {{{CV_32F}, {1, 3, 4}, true}}},
        {{".webp"}, {{{CV_8U}, {3}, true}, {{CV_8U}, {4}, false}}},
        {{".sr", ".ras"}, {{{CV_8U}, {3}, true}}},
        {{".jpg", ".jpeg", ".jpe"}, {{{CV_8U}, {1, 3}, false}}},
        {{".jp2"}, {{{CV_8U, CV_16U}, {1, 3, 4}, false}}},
        {{".pbm"}, {{{CV_8U}, {1}, false}}},
        {{".hdr", ".pic"}, {{{CV_32F}, {3}, false}}},
    };
    return table;
}

bool contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Only the queried extension is lowered, so the table must be written in lower case.
bool names(const Capacity& capacity, const std::string& extension) {
    return std::find(capacity.extensions.begin(), capacity.extensions.end(),
                     lower_case_extension(extension)) != capacity.extensions.end();
}

// The entry for this depth and channel count, if the format stores them at all.
const Stored* find_stored(const std::string& extension, int depth, int channels) {
    for (const Capacity& capacity : capacities()) {
        if (!names(capacity, extension)) {
            continue;
        }
        // The first match wins: a pairing listed twice would take its exactness from the earlier
        // entry.
        for (const Stored& stored : capacity.stored) {
            if (contains(stored.depths, depth) && contains(stored.channels, channels)) {
                return &stored;
            }
        }
    }
    return nullptr;
}

}  // namespace

bool stores(const std::string& extension, int depth, int channels) {
    return find_stored(extension, depth, channels) != nullptr;
}

bool holds(const std::string& extension, int depth, int channels) {
    const Stored* stored = find_stored(extension, depth, channels);
    return stored != nullptr && stored->exact;
}

std::set<std::string> formats_holding(int depth, int channels) {
    std::set<std::string> formats;
    for (const Capacity& capacity : capacities()) {
        for (const std::string& extension : capacity.extensions) {
            // For CV_32F with 1 channel the table leaves .tif, .tiff, .pfm and .exr, less those
            // without a writer.
            if (holds(extension, depth, channels) && has_image_writer(extension)) {
                formats.insert(extension);
            }
        }
    }
    return formats;
}

}  // namespace nivelux
