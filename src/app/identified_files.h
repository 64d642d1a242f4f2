#pragma once

#include <filesystem>
#include <map>

#include "io/photo.h"

namespace nivelux {

// The files one walk through a folder asks about, each identified once (Photo::identify: the
// plain-file check and the signature) when first asked about: listing a file named without a
// format asks whether it carries the DICM mark, and stepping past it asks again whether it is
// DICOM.
class IdentifiedFiles {
public:
    const Photo& operator()(const std::filesystem::path& path);

private:
    std::map<std::filesystem::path, Photo> photos_;
};

}  // namespace nivelux
