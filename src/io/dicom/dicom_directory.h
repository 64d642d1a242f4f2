#pragma once

#include <filesystem>

namespace nivelux {

// Whether the file is a DICOM media directory (a DICOMDIR, the index of an exported folder,
// which holds no picture), told by its header: the Media Storage SOP Class of its file meta
// information is the Media Storage Directory's, whatever the file is named. Only the file meta
// information is read.
bool is_dicom_directory(const std::filesystem::path& path);

}  // namespace nivelux
