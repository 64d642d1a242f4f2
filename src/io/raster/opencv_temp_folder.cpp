/*
 * Saves the variable's old value before replacing it; an empty before_ means it was unset, so the
 * destructor unsets it again.
 */
#include "io/raster/opencv_temp_folder.h"

#include <stdlib.h>

namespace nivelux {

namespace {

constexpr const char* kTempVariable = "OPENCV_TEMP_PATH";

}  // namespace

OpenCvTempFolder::OpenCvTempFolder(const std::string& prefix) {
    if (const char* before = ::getenv(kTempVariable)) {
        // Copied, since a later setenv may invalidate the pointer getenv gave.
        before_ = std::string(before);
    }
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / (prefix + "XXXXXX")).string();
    // mkdtemp fills in the X's in place; on failure folder_ stays empty and the variable keeps its
    // value.
    if (::mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
        // OpenCV appends the file's name to the variable as it stands.
        ::setenv(kTempVariable, (pattern + "/").c_str(), 1);
    }
}

OpenCvTempFolder::~OpenCvTempFolder() {
    if (before_) {
        ::setenv(kTempVariable, before_->c_str(), 1);
    } else {
        ::unsetenv(kTempVariable);
    }
    if (!folder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

}  // namespace nivelux
