#pragma once

#include <string>

namespace nivelux {

// A file extension ("JPG", ".Tif") as OpenCV and the program's format tables name it: in lower
// case, as given otherwise.
std::string lower_case_extension(std::string extension);

// Whether OpenCV lists a writer for the format of `extension` (with its dot) in this build. A
// listed writer may still fail every picture: probe_encodable_formats tells those apart.
bool has_image_writer(const std::string& extension);

}  // namespace nivelux
