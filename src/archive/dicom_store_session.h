#pragma once

#include <filesystem>
#include <memory>

#include "archive/dicom_store.h"

namespace nivelux {

class ServingChild;

// Stores files in one archive one after another, on an association kept between them (see
// DicomAssociation) in a child process of its own: an archive whose answers trip one of the
// assertions Debian's GDCM keeps ends that child, reported as broken off, and not the caller.
// One thread stores; any thread may cancel.
class DicomStoreSession {
public:
    explicit DicomStoreSession(DicomPeer peer);
    ~DicomStoreSession();
    DicomStoreSession(const DicomStoreSession&) = delete;
    DicomStoreSession& operator=(const DicomStoreSession&) = delete;

    // Waits for the archive's answer as long as each of its steps may take, unless cancelled.
    StoreOutcome store(const std::filesystem::path& file);
    // Releases the association, waiting up to the timeout for the archive's answer (or until
    // cancelled); the next store makes one again.
    void close();
    // Ends the store under way at once, and every later one before it begins: the child is
    // killed, as is any association it held. Safe from any thread, and from a signal handler.
    void cancel();

private:
    const DicomPeer peer_;
    std::unique_ptr<ServingChild> child_;
    int stored_by_child_ = 0;  // answers the child running gave
    int cancel_read_ = -1;
    int cancel_write_ = -1;
};

}  // namespace nivelux
