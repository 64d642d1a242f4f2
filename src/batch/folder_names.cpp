#include "batch/folder_names.h"

#include <algorithm>
#include <string>

namespace nivelux {

namespace {

namespace fs = std::filesystem;

using Components = std::vector<std::string>;

// The folder's names from the root down; "/study/" and "/study" give the same.
Components components_of(const fs::path& folder) {
    Components names;
    for (const fs::path& part : folder.relative_path()) {
        if (!part.empty() && part != ".") {
            names.push_back(part.string());
        }
    }
    return names;
}

// The last `count` names of `all`.
Components last(const Components& all, std::size_t count) {
    return {all.end() - static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end()};
}

// Whether the outputs below `shorter` could meet those below `longer`: equal names, or one that
// lies inside the other.
bool overlaps(const Components& shorter, const Components& longer) {
    return shorter.size() <= longer.size() &&
           std::equal(shorter.begin(), shorter.end(), longer.begin());
}

fs::path joined(const Components& names) {
    fs::path path;
    for (const std::string& name : names) {
        path /= name;
    }
    return path;
}

}  // namespace

std::map<fs::path, fs::path> given_folder_names(const std::vector<fs::path>& folders) {
    std::map<fs::path, fs::path> names;
    if (folders.size() < 2) {
        for (const fs::path& folder : folders) {
            names[folder] = fs::path();
        }
        return names;
    }
    std::vector<Components> full;
    for (const fs::path& folder : folders) {
        full.push_back(components_of(folder));
    }
    // Every folder starts with its own name; two that overlap both take one more parent, until
    // none overlap or they have no parents left (a folder inside another given one, whose files
    // the outer one has already taken).
    std::vector<std::size_t> kept(folders.size(), 1);
    for (bool grown = true; grown;) {
        grown = false;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            for (std::size_t j = i + 1; j < folders.size(); ++j) {
                const Components a = last(full[i], kept[i]);
                const Components b = last(full[j], kept[j]);
                if (!overlaps(a, b) && !overlaps(b, a)) {
                    continue;
                }
                for (const std::size_t k : {i, j}) {
                    if (kept[k] < full[k].size()) {
                        ++kept[k];
                        grown = true;
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        names[folders[i]] = joined(last(full[i], kept[i]));
    }
    return names;
}

}  // namespace nivelux
