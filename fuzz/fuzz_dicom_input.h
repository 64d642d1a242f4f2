#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nivelux {

// How far a DICOM file got on its way in.
enum class DicomStage {
    refused,     // its header declares more than a fuzzing run decodes
    unreadable,  // no picture came of it; the program says why
    decoded,     // decoded into a picture and its further frames
};

struct DicomOutcome {
    DicomStage stage = DicomStage::unreadable;
    std::vector<std::string> problems;  // promises of the code the file showed broken
};

// One input of fuzz_dicom is the bytes of a file, written into a fresh temporary folder twice:
// as "fundus.dcm", and as "fundus" with no extension, as archives export instances. Each is
// opened as the window and the batch program open a file (the declared size and memory, the
// decoder, the cause of a failure) and through the DICOM reader itself (its header and its
// decoder), and what they say of it is checked against each other. The outcome is the ".dcm"
// file's.
DicomOutcome dicom_input(const std::uint8_t* data, std::size_t size);

}  // namespace nivelux
