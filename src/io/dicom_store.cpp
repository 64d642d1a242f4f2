#include "io/dicom_store.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gdcmAttribute.h>
#include <gdcmException.h>
#include <gdcmPresentationContextAC.h>
#include <gdcmPresentationContextGenerator.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>
#include <gdcmULConnectionManager.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <vector>

#include "io/run_in_child.h"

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
    static const bool silenced = [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        gdcm::Trace::SetErrorStream(nowhere);
        gdcm::Trace::SetWarningStream(nowhere);
        gdcm::Trace::SetDebugStream(nowhere);
        return true;
    }();
    (void)silenced;
}

// The peer's IPv4 address as numbers, or why the host has none. GDCM's sockets take IPv4
// addresses, and given numbers they never call the resolver that is not safe between threads.
struct Address {
    std::string numeric;
    std::string problem;
};

Address resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return {{}, "association not made: unknown host " + host};
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    return {text, {}};
}

std::string connect_error_text(int error, int timeout_seconds) {
    switch (error) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "no answer within " + std::to_string(timeout_seconds) + " s";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "host unreachable";
        default:
            return std::generic_category().message(error);
    }
}

// Waits for a non-blocking connect, through signals, up to the deadline; the socket's error.
int finish_connect(int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{socket, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return ready == 0 ? ETIMEDOUT : errno;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
        return error;
    }
}

// GDCM's sockets wait for a connection as long as the system does (minutes, for a host that
// drops the packets) and tell no refusal from a rejection; a connection of our own, within the
// timeout, first says whether anything listens there at all.
std::string connection_problem(const std::string& numeric, const DicomPeer& peer) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port);
    ::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return "association not made: " + std::generic_category().message(errno);
    }
    int error = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno == EINPROGRESS
                    ? finish_connect(socket, std::chrono::steady_clock::now() +
                                                 std::chrono::seconds(peer.timeout_seconds))
                    : errno;
    }
    ::close(socket);
    return error == 0 ? std::string()
                      : "association not made: " + connect_error_text(error, peer.timeout_seconds);
}

std::string hex_status(unsigned status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", status);
    return text;
}

// Success, and the warnings (0xB000 to 0xBFFF: elements coerced or discarded), store the
// instance; any other status did not.
std::string response_problem(const std::vector<gdcm::DataSet>& responses) {
    const gdcm::Tag status_tag(0x0000, 0x0900);
    if (responses.empty() || !responses.back().FindDataElement(status_tag)) {
        return "the archive gave no answer to the C-STORE";
    }
    gdcm::Attribute<0x0000, 0x0900> status;
    status.SetFromDataSet(responses.back());
    const unsigned value = status.GetValue();
    if (value == 0x0000 || (value & 0xF000) == 0xB000) {
        return {};
    }
    return "the archive answered status " + hex_status(value);
}

// A write to an archive that has hung up raises SIGPIPE, which would end the whole run: it is
// held back on this thread alone while the store runs, and one left pending is taken away.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~SigpipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&before_, SIGPIPE) == 0) {
            const timespec now{0, 0};
            ::sigtimedwait(&pipe_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t before_;
};

// GDCM keeps the archive's answer to each presentation context to itself, and would throw once
// the store had none to go in.
class StoreConnection : public gdcm::network::ULConnectionManager {
public:
    bool context_accepted() const {
        const std::vector<gdcm::network::PresentationContextAC>& answers =
            mConnection->GetAcceptedPresentationContexts();
        return std::any_of(answers.begin(), answers.end(),
                           [](const auto& answer) { return answer.GetReason() == 0; });
    }
};

std::string store(const gdcm::File& file, const std::string& numeric, const DicomPeer& peer) {
    gdcm::PresentationContextGenerator contexts;
    if (!contexts.AddFromFile(file)) {
        return "the file names no SOP class to store it as";
    }
    const SigpipeHeld held;
    StoreConnection manager;
    const auto asked = std::chrono::steady_clock::now();
    if (!manager.EstablishConnection(peer.calling_aet, peer.called_aet, numeric, 0, peer.port,
                                     peer.timeout_seconds, contexts.GetPresentationContexts())) {
        // GDCM says no more than that there is no association: one that took the whole timeout
        // was never answered, any other was turned down.
        if (std::chrono::steady_clock::now() - asked >=
            std::chrono::seconds(peer.timeout_seconds)) {
            return "association not made: no answer within " +
                   std::to_string(peer.timeout_seconds) + " s";
        }
        return "association rejected by the archive (called AE title " + peer.called_aet +
               ", calling " + peer.calling_aet + ")";
    }
    const gdcm::PresentationContext& context = contexts.GetPresentationContexts().front();
    const std::string problem = manager.context_accepted()
                                    ? response_problem(manager.SendStore(file))
                                    : std::string("the archive takes no SOP class ") +
                                          context.GetAbstractSyntax() + " in transfer syntax " +
                                          context.GetTransferSyntax(0);
    // The answer is in; GDCM's release throws once the archive has closed its side.
    try {
        manager.BreakConnection(peer.timeout_seconds);
    } catch (...) {
    }
    return problem;
}

std::string store_here(const fs::path& file, const DicomPeer& peer) {
    silence_gdcm();
    gdcm::Reader reader;
    reader.SetFileName(file.c_str());
    try {
        if (!reader.Read()) {
            return "not a DICOM file GDCM can read";
        }
        const Address address = resolve(peer.host);
        if (!address.problem.empty()) {
            return address.problem;
        }
        if (std::string problem = connection_problem(address.numeric, peer); !problem.empty()) {
            return problem;
        }
        return store(reader.GetFile(), address.numeric, peer);
    } catch (const gdcm::Exception& e) {
        return std::string("the store failed: ") + e.GetDescription();
    } catch (const std::exception& e) {
        return std::string("the store failed: ") + e.what();
    } catch (...) {
        // GDCM's network code throws its own assertions' texts, and socket++ its errors.
        return "the store failed: the archive broke the exchange off";
    }
}

// The steps a store may wait through, each for up to the timeout: the connection of our own,
// the association, the store's answer, the release; and some time to read the file.
int most_seconds_of(const DicomPeer& peer) {
    return 4 * peer.timeout_seconds + 60;
}

// GDCM holds the file read whole, and copies of it cut into the messages that carry it.
std::size_t most_memory_of(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return (error ? 0 : 4 * static_cast<std::size_t>(size)) + (std::size_t{256} << 20);
}

}  // namespace

// Debian's GDCM keeps its assertions, and its network code asserts on answers it did not expect
// (an archive hanging up mid-store among them): the store runs in a child process, which such an
// archive can end without ending the run. The answer is marked, so that an empty reason (stored)
// is told from a child that wrote nothing.
std::string store_dicom_file(const fs::path& file, const DicomPeer& peer) {
    const std::optional<std::string> answer = run_in_child(
        [&](int answer_fd) {
            std::string marked = "=";  // appended, as GCC 12 warns wrongly of "=" + std::string
            marked += store_here(file, peer);
            return write_all_to(answer_fd, marked.data(), marked.size());
        },
        4096, most_seconds_of(peer), most_memory_of(file));
    if (!answer || answer->empty() || answer->front() != '=') {
        return "the store failed: the exchange with the archive broke off";
    }
    return answer->substr(1);
}

}  // namespace nivelux
