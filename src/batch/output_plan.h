#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/input_files.h"

namespace nivelux {

// Chooses every file's output (SourceFile::output) before any is enhanced, so that the same
// command on the same files gives the same names, whatever order the workers finish in. A file
// whose output `kept` names (by its source, in the form manifest_path_of gives: made by an
// earlier run that is being resumed) keeps it; every other one takes, in the order of the
// sources' paths, the first name the window would propose (`suffix` "p" or "c", then a counter)
// that is neither an entry of its folder nor chosen for another file.
void plan_outputs(std::vector<SourceFile>& files,
                  const std::optional<std::filesystem::path>& output_dir, const std::string& suffix,
                  const std::map<std::filesystem::path, std::filesystem::path>& kept = {});

}  // namespace nivelux
