#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace nivelux {

// How the programs say that a photo decoded only in part.
inline constexpr const char* INCOMPLETE_PICTURE_TEXT =
    "the file is damaged or cut short: the picture is incomplete";

// Whether `size` bytes of a JPEG stream end before its End Of Image marker: the segments are
// walked by their lengths and each scan's entropy-coded data up to the next marker, so that a
// thumbnail's own marker inside the metadata does not count. libjpeg decodes such a file, with
// the missing rows grey, and says so only on standard error.
bool jpeg_cut_short(const unsigned char* bytes, std::size_t size);

// The same for a file, false for one that is no JPEG stream.
bool jpeg_file_cut_short(const std::filesystem::path& path);

// libjpeg's own lines about data that ended early, taken out of `messages` (one a line, or
// several joined by "; "; what is left is joined so): the programs say it in their words instead.
std::string without_cut_short_messages(const std::string& messages);

// What to say of a picture decoded only in part, with the library's other `messages`:
// INCOMPLETE_PICTURE_TEXT first, then those without libjpeg's own words for it.
std::string incomplete_picture_messages(const std::string& messages);

}  // namespace nivelux
