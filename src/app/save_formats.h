#pragma once

#include <string>
#include <vector>

namespace nivelux {

// The extensions Save offers for a picture of `depth` and `channels` (1 for a grey photo's
// versions, 3 otherwise) made from a file named with `source_extension`, the first being the one
// proposed. The source's own, as always, when its format stores such a picture or is none the
// program knows (the write then answers for it); otherwise the formats that hold it exactly,
// TIFF first, then PNG. A 64-bit float colour picture, which no format holds, is offered TIFF,
// which keeps it as 32-bit float and says so.
std::vector<std::string> save_formats(const std::string& source_extension, int depth, int channels);

// The extensions Save offers for a version of a DICOM instance, whatever its name: ".dcm" first
// for an enhanced version (`enhanced`), a derived instance that goes back to the archive beside
// its source, then TIFF, PNG and JPEG where they store such a picture, for a viewer outside the
// archive. The source's own pixels are no derived instance: they are offered no DICOM.
std::vector<std::string> dicom_save_formats(int depth, int channels, bool enhanced);

}  // namespace nivelux
