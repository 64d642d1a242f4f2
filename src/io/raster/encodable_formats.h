#pragma once

#include <set>
#include <string>

namespace nivelux {

// The extensions (lower case, with their dot: ".png") whose encoder works in this build of
// OpenCV, found by encoding a small picture with each format OpenCV lists a writer for, in 8-bit
// colour or grey, or in 32-bit float samples: a build may list an encoder that fails every
// picture. The probe keeps OpenCV's temporary files in a folder of its own (OpenCvTempFolder),
// so that a failed encoder leaves nothing behind.
//
// It sets and restores an environment variable, so it must run before the program starts any
// thread of its own.
std::set<std::string> probe_encodable_formats();

// Whether `file_name`'s extension (compared without regard to case) is among `formats`.
bool has_encodable_extension(const std::string& file_name, const std::set<std::string>& formats);

}  // namespace nivelux
