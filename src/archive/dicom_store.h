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
    // How long the archive may take to answer any one step (the connection, the association, the
    // store's response, the release), so that a silent archive cannot hold a run up for ever.
    int timeout_seconds = 30;
};

// What became of one store: empty `problem` when the archive took the instance (its status success
// or a warning: it stored it), otherwise why not. `silent` when the archive did not answer within
// the timeout: asking it again would cost as long again.
struct StoreOutcome {
    std::string problem;
    bool silent = false;
};

// Stores the DICOM file at `file` in `peer` with a C-STORE, in a presentation context for the
// file's own SOP class and transfer syntax. Empty when the archive took it (its status success or
// a warning: it stored the instance); otherwise why not, in a few words: the association not made
// ("association not made: connection refused"), refused ("association rejected by the archive"),
// or the status the archive answered ("the archive answered status 0xA700").
// The association is made for this one file and released after it; DicomStoreSession keeps one for
// many.
std::string store_dicom_file(const std::filesystem::path& file, const DicomPeer& peer);

}  // namespace nivelux
