#pragma once

#include <filesystem>
#include <vector>

namespace nivelux {

struct InputFiles {
    std::vector<std::filesystem::path> images;   // in the order they will be enhanced
    std::vector<std::filesystem::path> skipped;  // found in folders, but of another type
};

// Whether the window's open dialog offers the file: .jpg, .png, .bmp or .tif, or their long
// forms .jpeg and .tiff, in any case.
bool is_offered_image(const std::filesystem::path& path);

// Files named on the command line are taken whatever their type, as the window's "Todos" filter
// allows; folders are searched with their subfolders for offered images. Hidden files and
// folders are left out. Every folder's files come in name order, each file once.
InputFiles collect_input_files(const std::vector<std::filesystem::path>& inputs);

}  // namespace nivelux
