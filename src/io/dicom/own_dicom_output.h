#pragma once

#include <filesystem>

namespace nivelux {

// The descriptions of a derived instance the program wrote begin with this, as write_dicom writes
// them and is_own_dicom_output and the archive's plugin tell them by.
inline constexpr const char* OWN_DERIVATION_PREFIX = "Nivelux restoration";

// Whether the DICOM file at `path` is an instance the program derived from a photo: its
// Derivation Description or its Series Description begins with OWN_DERIVATION_PREFIX, as a DICOM
// file holds no XMP record to tell it by. Only its header is read, up to the pixel data; a file
// that can't be read is none, a damaged one too: GDCM reads it in a child process.
bool is_own_dicom_output(const std::filesystem::path& path);

}  // namespace nivelux
