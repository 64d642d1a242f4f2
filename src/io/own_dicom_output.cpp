/*
 * Recognises the program's own DICOM files by their text: it reads the elements up to the pixel
 * data, then looks for OWN_DERIVATION_PREFIX at the start of the derivation description or the
 * series description. A file that can't be read counts as not its own.
 */
#include "io/own_dicom_output.h"

#include <gdcmDataSet.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <exception>
#include <string>
#include <string_view>

namespace nivelux {

namespace {

const gdcm::Tag PIXEL_DATA(0x7fe0, 0x0010);
const gdcm::Tag DERIVATION_DESCRIPTION(0x0008, 0x2111);
const gdcm::Tag SERIES_DESCRIPTION(0x0008, 0x103e);

// Folder walks ask this of every DICOM file met, damaged ones included: GDCM's complaints about
// them would only fill standard error.
void silence_gdcm() {
    // These switches are static in GDCM, so they hold for the whole process, not just this reader.
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
}

bool begins_with_own_prefix(const gdcm::DataSet& data, const gdcm::Tag& tag) {
    if (!data.FindDataElement(tag)) {
        return false;
    }
    const gdcm::ByteValue* value = data.GetDataElement(tag).GetByteValue();
    // An element can be present yet empty, and then there are no bytes to view.
    if (value == nullptr || value->GetPointer() == nullptr) {
        return false;
    }
    // The value isn't null-terminated, so its length bounds the view.
    const std::string_view text(value->GetPointer(), value->GetLength());
    return text.substr(0, std::string_view(OWN_DERIVATION_PREFIX).size()) == OWN_DERIVATION_PREFIX;
}

}  // namespace

bool is_own_dicom_output(const std::filesystem::path& path) {
    silence_gdcm();
    try {
        gdcm::Reader reader;
        reader.SetFileName(path.c_str());
        if (!reader.ReadUpToTag(PIXEL_DATA)) {
            return false;
        }
        const gdcm::DataSet& data = reader.GetFile().GetDataSet();
        return begins_with_own_prefix(data, DERIVATION_DESCRIPTION) ||
               begins_with_own_prefix(data, SERIES_DESCRIPTION);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace nivelux
