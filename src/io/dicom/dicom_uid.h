#pragma once

#include <string>

namespace nivelux {

// A new DICOM UID under no organisation's root: "2.25." and the decimal digits of a random
// (version 4) UUID, which makes it unique without one. At most 44 characters.
std::string random_dicom_uid();

}  // namespace nivelux
