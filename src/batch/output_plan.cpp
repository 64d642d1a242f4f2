/*
 * Walks the sources in path order and gives each an output path: the one `kept` holds for it, or
 * else the first free name in its folder. One set gathers the paths handed out so far, and each
 * proposed name is tested against both that set and the disk. Nothing is created here; only
 * SourceFile::output is filled in.
 */
#include "batch/output_plan.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "batch/manifest.h"
#include "io/save_name.h"

namespace nivelux {

namespace fs = std::filesystem;

void plan_outputs(std::vector<SourceFile>& files, const std::optional<fs::path>& output_dir,
                  const std::string& suffix, const std::map<fs::path, fs::path>& kept) {
    // The sources' own order, not the order they were named in: the counters then follow from
    // the files alone.
    std::vector<std::pair<fs::path, SourceFile*>> sorted;
    for (SourceFile& file : files) {
        sorted.emplace_back(manifest_path_of(file.path), &file);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<fs::path> chosen;  // in the form manifest_path_of gives
    for (const auto& [source, file] : sorted) {
        const auto earlier = kept.find(source);
        if (earlier != kept.end()) {
            file->output = earlier->second;
            chosen.insert(manifest_path_of(earlier->second));
            continue;
        }
        const fs::path folder = output_folder(*file, output_dir);
        const std::string name =
            propose_save_name(output_name_base(*file), suffix, [&](const std::string& candidate) {
                std::error_code error;
                const fs::path path = folder / candidate;
                // A name chosen earlier in this loop may not be on disk yet, hence the set.
                // symlink_status does not follow links, so a dangling link still counts as taken.
                return chosen.count(manifest_path_of(path)) > 0 ||
                       fs::exists(fs::symlink_status(path, error));
            });
        file->output = folder / name;
        chosen.insert(manifest_path_of(file->output));
    }
}

}  // namespace nivelux
