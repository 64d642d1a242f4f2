#pragma once

#include <QStringList>
#include <filesystem>

#include "app/identified_files.h"

namespace nivelux {

// Which files of a photo's folder Page Down and Page Up visit, and which of them they pass over.

// Every extension the program reads, OpenCV's and DICOM's ".dcm", as name filters ("*.png").
QStringList photo_name_filters();

// A DICOM instance named as archives export them, with no extension at all or by its instance's
// UID ("1.2.840.113619.2.55.3"; its last dot starts no extension but digits): told by its DICM
// mark, which only such names are read for, through `identified`.
bool is_unnamed_dicom(const std::filesystem::path& path, IdentifiedFiles& identified);

// Whether the file is a picture the program saved: an image carrying its record, or a DICOM
// instance it derived. Only metadata is read, never pixels.
bool is_own_output(const Photo& photo);

}  // namespace nivelux
