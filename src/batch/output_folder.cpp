#include "batch/output_folder.h"

#include <QDir>
#include <QString>

#include <system_error>

namespace nivelux {

namespace fs = std::filesystem;

namespace {

// The nearest of `folder` and its parents that is there, so that a failed make can take back
// the folders it made before failing.
fs::path existing_ancestor(const fs::path& folder) {
    fs::path path = fs::absolute(folder).lexically_normal();
    std::error_code error;
    while (!path.empty() && !fs::exists(path, error) && path != path.parent_path()) {
        path = path.parent_path();
    }
    return path;
}

void remove_made_below(const fs::path& folder, const fs::path& kept) {
    std::error_code ignored;
    for (fs::path path = fs::absolute(folder).lexically_normal();
         path != kept && !path.empty() && path != path.parent_path(); path = path.parent_path()) {
        fs::remove(path, ignored);  // only empty folders go
    }
}

}  // namespace

OutputFolder make_output_folder(const fs::path& folder) {
    const QString name = QString::fromStdString(folder.string());
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return {};
    }
    if (fs::exists(folder, error)) {
        return {false, "--output-dir '" + folder.string() + "' is a file, not a folder"};
    }
    const fs::path kept = existing_ancestor(folder);
    if (!QDir().mkpath(name) || !fs::is_directory(folder, error)) {
        remove_made_below(folder, kept);
        return {false, "--output-dir '" + folder.string() + "' cannot be created"};
    }
    return {true, {}};
}

}  // namespace nivelux
