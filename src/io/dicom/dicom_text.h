#pragma once

#include <string>

#include <gdcmDataSet.h>
#include <gdcmTag.h>

namespace nivelux {

// A value of the data set as text, without the spaces and nulls DICOM pads values with; empty
// when the element is absent or holds no plain value (a sequence, say).
std::string dicom_text(const gdcm::DataSet& data, const gdcm::Tag& tag);

}  // namespace nivelux
