#pragma once

#include <filesystem>
#include <string>

namespace nivelux {

// Why the file at `path` gave no picture, in a few plain words for the status bar: "no such
// file", "no permission", "a folder", "a FIFO, not a file", "a device, not a file", "a loop of
// symbolic links", "a name longer than the system allows", "empty file", "not an image",
// "unsupported format (GIF)", "PNG data cut short" or "damaged TIFF data". Asked once a decode has
// failed: it reads the file's first and last bytes and asks the decoders whether they know the
// format, nothing more.
std::string open_failure_cause(const std::filesystem::path& path);

}  // namespace nivelux
