#pragma once

#include <string>
#include <vector>

namespace nivelux {

// The extensions (lower case, with the dot) of the images a folder walk takes, besides the DICOM
// files it tells by their ".dcm" or their mark: the window's open dialog's patterns (.jpg, .png,
// .bmp, .tif) and their long forms. The walk, the help and the reports all read them here.
const std::vector<std::string>& walked_image_extensions();

// The same in words, for the help and the reports: ".jpg, .jpeg, .png, .bmp, .tif, .tiff".
std::string walked_image_extensions_text();

// Why a file found in a folder was not taken, as the summary and the manifest's row say it:
// "not a .jpg, .jpeg, .png, .bmp, .tif, .tiff or DICOM file".
std::string not_walked_reason();

}  // namespace nivelux
