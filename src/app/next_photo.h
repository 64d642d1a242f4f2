#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace nivelux {

// Where a step through a folder ends: the photo to open, if any is left that way, and how many
// of the program's own outputs lay on the way to it.
struct PhotoStep {
    std::optional<std::filesystem::path> photo;
    int passed_over = 0;

    bool operator==(const PhotoStep&) const = default;
};

// The first of `files` (nearest first) that is no output of the program's, as
// `is_own_output` tells; outputs are only read until the photo is found.
PhotoStep first_photo(const std::vector<std::filesystem::path>& files,
                      const std::function<bool(const std::filesystem::path&)>& is_own_output);

}  // namespace nivelux
