#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace nivelux {

// An archive (a PACS) that accepts instances by C-STORE, and the titles the association uses.
struct DicomPeer {
    std::string host;
    std::uint16_t port = 104;
    std::string calling_aet = "NIVELUX";
    std::string called_aet = "ANY-SCP";
};

// Stores the DICOM file at `file` in `peer` with a C-STORE. Empty when the archive took it;
// otherwise why not, in a few words: the association refused or not made, or the status the
// archive answered.
std::string store_dicom_file(const std::filesystem::path& file, const DicomPeer& peer);

}  // namespace nivelux
