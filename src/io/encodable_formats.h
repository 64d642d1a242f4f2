#pragma once

#include <set>
#include <string>

namespace nivelux {

// The extensions (lower case, with their dot: ".png") whose encoder works in this build of
// OpenCV, found by encoding a tiny picture with each format OpenCV lists a writer for, in 8-bit
// and in 32-bit float samples. Some listed encoders fail every picture (JPEG 2000 in Debian's
// build), and those that encode through a temporary file leave it behind when they fail; the
// probe points OpenCV's temporary files at a folder of its own, which it removes with whatever
// was left there.
//
// It sets and restores an environment variable, so it must run before the program starts any
// thread of its own.
std::set<std::string> probe_encodable_formats();

// Whether `file_name`'s extension (compared without regard to case) is among `formats`.
bool has_encodable_extension(const std::string& file_name, const std::set<std::string>& formats);

}  // namespace nivelux
