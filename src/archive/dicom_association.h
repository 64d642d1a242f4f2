#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gdcmPresentationContext.h>

#include "archive/dicom_store.h"

namespace gdcm {
class File;
}

namespace nivelux {

class StoreConnection;

// An association with an archive, made for the first file and kept for those after it whose SOP
// class and transfer syntax it was made for; a file of another kind has it made again, asking for
// every kind seen so far, so that a run of two kinds does not make one per file. For a child
// process (see DicomStoreSession): Debian's GDCM keeps its assertions, and its network code
// asserts on answers it did not expect.
class DicomAssociation {
public:
    explicit DicomAssociation(DicomPeer peer);
    // Released, as release() does.
    ~DicomAssociation();
    DicomAssociation(const DicomAssociation&) = delete;
    DicomAssociation& operator=(const DicomAssociation&) = delete;

    StoreOutcome store(const std::filesystem::path& file);
    // Asks the archive to end the association, waiting for its answer up to the timeout.
    void release();

private:
    StoreOutcome open();
    StoreOutcome store_on_open(const gdcm::File& file, std::size_t context);

    const DicomPeer peer_;
    std::string numeric_host_;                         // resolved once
    std::vector<gdcm::PresentationContext> contexts_;  // asked for by the open association
    std::unique_ptr<StoreConnection> connection_;
};

}  // namespace nivelux
