#pragma once

#include <filesystem>

namespace nivelux {

// Whether `path` names a DICOM file, by its ".dcm" extension in any case.
bool is_dicom_name(const std::filesystem::path& path);

// Whether the file is to be read as a DICOM file (an instance with its file meta header): a ".dcm"
// name (in any case), or any name whose bytes carry the "DICM" mark after the 128-byte preamble, as
// archives export their instances with no extension at all. Only the first 132 bytes are read.
bool is_dicom_file(const std::filesystem::path& path);

// Whether the file's bytes carry the "DICM" mark after the 128-byte preamble.
bool has_dicom_preamble(const std::filesystem::path& path);

}  // namespace nivelux
