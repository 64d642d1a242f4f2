/*
 * Decides whether a save as DICOM is turned down and gives the reason as text, an empty string
 * meaning go ahead.
 */
#include "app/dicom_save_refusal.h"

#include "io/photo_files.h"

namespace nivelux {

QString dicom_save_refusal(const std::filesystem::path& path, bool dicom_source, ViewMode mode) {
    return is_dicom_name(path) ? dicom_target_refusal(dicom_source, mode) : QString();
}

QString dicom_target_refusal(bool dicom_source, ViewMode mode) {
    // Tested first, so a non-DICOM photo shown as original gets this reason.
    if (!dicom_source) {
        return QStringLiteral("DICOM files are saved only from a DICOM photo");
    }
    if (mode == ViewMode::original) {
        return QStringLiteral(
            "The source is in the archive already: DICOM saves the restored or CLAHE version");
    }
    return {};
}

}  // namespace nivelux
