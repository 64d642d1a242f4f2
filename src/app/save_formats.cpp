#include "app/save_formats.h"

#include <algorithm>
#include <set>

#include <opencv2/core.hpp>

#include "io/photo_files.h"

namespace nivelux {

namespace {

bool known_format(const std::string& extension) {
    for (int depth : {CV_8U, CV_16U, CV_32F, CV_64F}) {
        for (int channels : {1, 3, 4}) {
            if (stores(extension, depth, channels)) {
                return true;
            }
        }
    }
    return false;
}

// TIFF and PNG hold the most and every viewer reads them: they come first.
int rank(const std::string& extension) {
    static const std::vector<std::string> kFirst = {".tif", ".tiff", ".png"};
    // An extension not in the list gets 3, the end's index, so the stable sort below leaves the
    // rest in the set's alphabetical order.
    const auto found = std::find(kFirst.begin(), kFirst.end(), extension);
    return static_cast<int>(found - kFirst.begin());
}

}  // namespace

std::vector<std::string> save_formats(const std::string& source_extension, int depth,
                                      int channels) {
    if (!known_format(source_extension) || stores(source_extension, depth, channels)) {
        return {source_extension};
    }
    const std::set<std::string> holding = formats_holding(depth, channels);
    std::vector<std::string> offered(holding.begin(), holding.end());
    std::stable_sort(offered.begin(), offered.end(),
                     [](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    if (offered.empty()) {
        return {".tif", ".tiff"};
    }
    return offered;
}

std::vector<std::string> dicom_save_formats(int depth, int channels, bool enhanced) {
    std::vector<std::string> offered;
    if (enhanced) {
        offered.push_back(".dcm");
    }
    for (const char* extension : {".tif", ".png", ".jpg"}) {
        if (stores(extension, depth, channels)) {
            offered.push_back(extension);
        }
    }
    return offered;
}

}  // namespace nivelux
