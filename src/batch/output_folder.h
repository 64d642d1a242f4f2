#pragma once

#include <filesystem>
#include <string>

namespace nivelux {

// The output folder as a run found it: there already, made now with its parents (as cp -r and
// rsync make their targets), or not to be had, with the reason.
struct OutputFolder {
    bool created = false;
    std::string problem;  // empty when the folder is there to write into
};

// Makes `folder` and its missing parents. A path that names a file, or under which a folder
// cannot be made, is a problem, and nothing is left made of it.
OutputFolder make_output_folder(const std::filesystem::path& folder);

}  // namespace nivelux
