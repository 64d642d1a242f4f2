/*
 * Copies an element's bytes into a string, then trims it, the end before the start.
 */
#include "io/dicom/dicom_text.h"

namespace nivelux {

std::string dicom_text(const gdcm::DataSet& data, const gdcm::Tag& tag) {
    if (!data.FindDataElement(tag)) {
        return {};
    }
    const gdcm::ByteValue* value = data.GetDataElement(tag).GetByteValue();
    if (value == nullptr || value->GetPointer() == nullptr) {
        return {};
    }
    std::string text(value->GetPointer(), value->GetLength());
    // The explicit length 2 keeps the null in the set; the literal alone would stop before it,
    // leaving null padding.
    const auto end = text.find_last_not_of(std::string(" \0", 2));
    text.erase(end == std::string::npos ? 0 : end + 1);
    const auto begin = text.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

}  // namespace nivelux
