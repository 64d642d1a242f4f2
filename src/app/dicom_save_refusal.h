#pragma once

#include <QString>
#include <filesystem>

#include "view/view_mode.h"

namespace nivelux {

// Why the version on screen (`mode`) can't be saved to `path` as a DICOM file, in the status
// bar's words; empty when it can, or when `path` names no DICOM file. A DICOM file is always a
// derived instance of the DICOM photo it came from (`dicom_source`), so it needs one, and an
// enhanced version: the source's own pixels are in the archive already, and a copy of them filed
// as derived would stand beside them as a second instance of the same photo, derived by nothing.
// Their TIFF, PNG or JPEG copies are still saved.
QString dicom_save_refusal(const std::filesystem::path& path, bool dicom_source, ViewMode mode);
// The same for a target already known to be a DICOM file.
QString dicom_target_refusal(bool dicom_source, ViewMode mode);

}  // namespace nivelux
