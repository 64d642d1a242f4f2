#include "archive/dicom_store_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <gdcmTrace.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "archive/dicom_association.h"
#include "system/run_in_child.h"
#include "system/serving_child.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// Takes whatever is written to it and keeps none of it, never failing.
class DiscardingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// GDCM reports on standard error what it makes of a peer, and prints a rejection there whatever
// its flags say; the batch says why a send failed in its own words, and would take GDCM's lines
// for some file's warnings.
void silence_gdcm() {
    static DiscardingBuffer discarded;
    static std::ostream nowhere(&discarded);
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    gdcm::Trace::SetErrorStream(nowhere);
    gdcm::Trace::SetWarningStream(nowhere);
    gdcm::Trace::SetDebugStream(nowhere);
}

// GDCM holds the file read whole, and copies of it cut into the messages that carry it.
std::size_t most_memory_of(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return (error ? 0 : 4 * static_cast<std::size_t>(size)) + (std::size_t{256} << 20);
}

// The child's side: one answer per file, its first character saying whether the archive was
// silent, until the caller has no more files; then the association is released.
void serve_stores(const DicomPeer& peer, int channel) {
    silence_gdcm();
    DicomAssociation association(peer);
    std::string path;
    while (read_message(channel, path)) {
        limit_child_memory(most_memory_of(path), false);
        const StoreOutcome outcome = association.store(path);
        if (!write_message(channel, (outcome.silent ? "S" : "-") + outcome.problem)) {
            return;
        }
    }
}

// The steps a store may wait through, each for up to the timeout: the connection of our own,
// the release of an association of another kind and the new one, the store's answer; and some
// time to read the file.
int most_seconds_of(const DicomPeer& peer) {
    return 4 * peer.timeout_seconds + 60;
}

}  // namespace

DicomStoreSession::DicomStoreSession(DicomPeer peer) : peer_(std::move(peer)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        cancel_read_ = ends[0];
        cancel_write_ = ends[1];
    }
}

DicomStoreSession::~DicomStoreSession() {
    child_.reset();
    for (const int fd : {cancel_read_, cancel_write_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void DicomStoreSession::cancel() {
    // Readable from now on: every wait on it ends at once.
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(cancel_write_, &byte, 1);
}

void DicomStoreSession::close() {
    if (child_) {
        child_->finish(peer_.timeout_seconds + 5, cancel_read_);
        child_.reset();
    }
}

StoreOutcome DicomStoreSession::store(const fs::path& file) {
    for (int attempt = 1;; ++attempt) {
        if (!child_ || !child_->running()) {
            const DicomPeer& peer = peer_;
            child_ = std::make_unique<ServingChild>(
                [&peer](int channel) { serve_stores(peer, channel); });
            stored_by_child_ = 0;
        }
        std::string answer;
        switch (child_->ask(file.string(), most_seconds_of(peer_), cancel_read_, answer)) {
            case ServingChild::Exchange::answered:
                ++stored_by_child_;
                if (answer.empty()) {
                    break;  // not an answer the child gives
                }
                return {answer.substr(1), answer.front() == 'S'};
            case ServingChild::Exchange::out_of_time:
                return {"the store failed: no answer from the archive within " +
                            std::to_string(most_seconds_of(peer_)) + " s",
                        true};
            case ServingChild::Exchange::cancelled:
                return {"the run was stopped before the archive answered"};
            case ServingChild::Exchange::broken:
                // A child that had stored before may have died of an association the archive
                // closed meanwhile: the file is tried once more, on a new one.
                if (stored_by_child_ > 0 && attempt == 1) {
                    child_.reset();
                    continue;
                }
                break;
        }
        child_.reset();
        return {"the store failed: the exchange with the archive broke off"};
    }
}

}  // namespace nivelux
