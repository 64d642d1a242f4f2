#pragma once

#include <filesystem>
#include <optional>

namespace nivelux::python {

// Raises ValueError when writing to `path` would replace `source`, the photo the picture was
// made from, under any name, link or hard link: the photo is never overwritten, as the programs
// never overwrite it.
void require_not_source(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& source);

}  // namespace nivelux::python
