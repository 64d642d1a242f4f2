/*
 * Runs one store through a short-lived session, closed before the problem text is handed back to
 * the caller.
 */
#include "archive/dicom_store.h"

#include "archive/dicom_store_session.h"

namespace nivelux {

std::string store_dicom_file(const std::filesystem::path& file, const DicomPeer& peer) {
    DicomStoreSession session(peer);
    StoreOutcome outcome = session.store(file);
    session.close();
    return std::move(outcome.problem);
}

}  // namespace nivelux
