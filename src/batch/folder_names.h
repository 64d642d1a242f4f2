#pragma once

#include <filesystem>
#include <map>
#include <vector>

namespace nivelux {

// The names that the folders given on the command line keep below the output folder, as
// `cp -r` keeps them, so that two patients' folders holding files of the same names never share
// one output folder: each folder's last name, or, for folders that share it, as many of their
// parents' names as tell them apart ("a/pA" and "b/pA" for /x/a/pA and /x/b/pA). No name is the
// start of another's path, so no folder's outputs land inside another's. A single folder keeps
// no name: its outputs go directly into the output folder, as they always did.
//
// `folders` are the given folders in the form manifest_path_of gives, each once; the result maps
// each of them to its name.
std::map<std::filesystem::path, std::filesystem::path> given_folder_names(
    const std::vector<std::filesystem::path>& folders);

}  // namespace nivelux
