#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "archive/dicom_store.h"
#include "archive/dicom_store_session.h"
#include "batch/file_result.h"

namespace nivelux {

// Stores a run's DICOM outputs in its archive on a thread of its own, in the order they were
// written, so that the workers go on enhancing while the archive takes its time. The outputs go
// on one association while it serves (see DicomStoreSession); one the archive does not take is
// kept and recorded as not sent, and once the archive has been silent for a whole timeout, the
// outputs after it are recorded as not sent without asking it again: --resume --send sends them.
class ArchiveSender {
public:
    // `settle` is called on the sender's thread with each result once its output is sent or left
    // unsent (its `sent` and warning say which, and why).
    using Settle = std::function<void(FileResult)>;

    ArchiveSender(DicomPeer peer, Settle settle);
    // Sends what is still waiting (unless stopped), then releases the association.
    ~ArchiveSender();
    ArchiveSender(const ArchiveSender&) = delete;
    ArchiveSender& operator=(const ArchiveSender&) = delete;

    // Queues a written output.
    void send(FileResult result);
    // Ends the send under way at once and sends nothing more: every output waiting, and any sent
    // after this, settles as not sent.
    void stop();

private:
    void run();
    void settle(FileResult result, const StoreOutcome& outcome);

    const DicomPeer peer_;
    const Settle settle_;
    DicomStoreSession session_;
    std::string silence_;  // why the archive is asked no more, once it has been silent

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FileResult> waiting_;
    bool stopping_ = false;
    bool ending_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace nivelux
