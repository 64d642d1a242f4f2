#pragma once

#include <string>

namespace nivelux {

// What the program keeps of a DICOM instance besides its pixels: what a grader checks first, and
// what a derived instance has to respect. Nothing else of the patient is held.
struct DicomFacts {
    int frames = 1;
    int bits_stored = 8;           // a derived instance's samples never exceed 2^bits_stored - 1
    std::string laterality;        // "OD" or "OS" (or "OU"), empty when the file doesn't say
    std::string acquisition_date;  // "YYYY-MM-DD", empty when the file doesn't say
};

}  // namespace nivelux
