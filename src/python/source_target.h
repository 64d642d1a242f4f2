#pragma once

#include <filesystem>
#include <optional>

namespace nivelux::python {

// What the module checks of the files a picture is read from and written to, beside its
// arguments.

// Raises ValueError when writing to `path` would replace `source`, the photo the picture was
// made from, under any name, link or hard link: the photo is never overwritten, as the programs
// never overwrite it.
void require_not_source(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& source);

// Warns (UserWarning, through Python's warnings) that the photo read from `path` is incomplete
// when its file was cut short, in the programs' words.
void warn_if_incomplete(const std::filesystem::path& path, bool incomplete);

}  // namespace nivelux::python
