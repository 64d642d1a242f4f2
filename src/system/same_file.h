#pragma once

#include <filesystem>

namespace nivelux {

// Whether writing to `target` would replace the file at `source`: the same file reached by another
// name, through a symbolic link or as a hard link of it (one device and inode). A target that
// does not exist yet is the source only where both names lead to the same place.
bool is_same_file(const std::filesystem::path& target, const std::filesystem::path& source);

}  // namespace nivelux
