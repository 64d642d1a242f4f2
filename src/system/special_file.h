#pragma once

#include <filesystem>
#include <string>

namespace nivelux {

// What `path` is when it is neither a regular file nor a folder: "a FIFO", "a device" or
// "a socket", told from its type (stat, links followed) without opening it, as opening a FIFO
// waits for a writer and reading a device may never end. Empty for a regular file, a folder and
// a path that names nothing.
std::string special_file_kind(const std::filesystem::path& path);

// Whether `path` names a regular file (links followed), told without opening it: the readers ask
// first, so that a FIFO or a device named like a photo never holds up the thread that reads it.
bool is_plain_file(const std::filesystem::path& path);

}  // namespace nivelux
