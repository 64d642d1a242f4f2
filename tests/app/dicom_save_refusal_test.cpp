#include "app/dicom_save_refusal.h"

#include <gtest/gtest.h>

namespace nivelux {
namespace {

// A DICOM file is a derived instance of a DICOM photo's enhanced version; any other name is left
// to the usual checks.
TEST(DicomSaveRefusal, RefusesADicomNameWithoutADicomPhotoOrAnEnhancedVersion) {
    const std::string not_dicom = "DICOM files are saved only from a DICOM photo";
    const std::string source =
        "The source is in the archive already: DICOM saves the restored or CLAHE version";
    struct Case {
        const char* name;
        bool dicom_source;
        ViewMode mode;
        std::string expected;
    };
    const Case cases[] = {
        {"/photos/fundusp.dcm", true, ViewMode::procesada, ""},
        {"/photos/fundusc.DCM", true, ViewMode::clahe, ""},
        {"/photos/fundusp.dcm", true, ViewMode::original, source},
        {"/photos/fundusp.Dcm", false, ViewMode::procesada, not_dicom},
        {"/photos/fundusp.dcm", false, ViewMode::original, not_dicom},
        // Other names are no DICOM files, whatever the photo.
        {"/photos/fundusp.tif", true, ViewMode::original, ""},
        {"/photos/fundusp.png", false, ViewMode::clahe, ""},
        {"/photos/fundusp", true, ViewMode::procesada, ""},
        {"/photos/dcm", true, ViewMode::original, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dicom_save_refusal(c.name, c.dicom_source, c.mode).toStdString(), c.expected)
            << c.name << " " << c.dicom_source << " " << static_cast<int>(c.mode);
    }
}

}  // namespace
}  // namespace nivelux
