#include "batch/input_files.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <system_error>

namespace nivelux {

namespace {

namespace fs = std::filesystem;

bool is_hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

std::vector<fs::path> files_under(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (is_hidden(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code status_error;
        if (it->is_regular_file(status_error)) {
            files.push_back(it->path());
        }
    }
    // Directory order is whatever the file system keeps; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool is_offered_image(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> offered = {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"};
    return offered.count(extension) > 0;
}

InputFiles collect_input_files(const std::vector<fs::path>& inputs) {
    InputFiles found;
    std::set<fs::path> seen;
    const auto take_once = [&](const fs::path& file, std::vector<fs::path>& list) {
        std::error_code error;
        const fs::path key = fs::weakly_canonical(file, error);
        if (seen.insert(error ? file : key).second) {
            list.push_back(file);
        }
    };
    for (const fs::path& input : inputs) {
        std::error_code error;
        if (!fs::is_directory(input, error)) {
            take_once(input, found.images);
            continue;
        }
        for (const fs::path& file : files_under(input)) {
            take_once(file, is_offered_image(file) ? found.images : found.skipped);
        }
    }
    return found;
}

}  // namespace nivelux
