#include "archive/dicom_association.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gdcmAttribute.h>
#include <gdcmException.h>
#include <gdcmPresentationContextAC.h>
#include <gdcmPresentationContextGenerator.h>
#include <gdcmReader.h>
#include <gdcmULConnectionManager.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "system/error_text.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// More kinds than any run writes; past it, the association is asked for the file's kind alone.
constexpr std::size_t MOST_CONTEXTS = 32;

// The peer's IPv4 address as numbers, or why the host has none. GDCM's sockets take IPv4
// addresses, and given numbers they never call the resolver.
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
            return error_text(error);
    }
}

// Waits for a non-blocking connect, through signals, up to the deadline; the socket's error.
int finish_connect(int socket, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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
StoreOutcome connection_problem(const std::string& numeric, const DicomPeer& peer) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port);
    ::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return {"association not made: " + error_text(errno)};
    }
    int error = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error =
            errno == EINPROGRESS
                ? finish_connect(socket, Clock::now() + std::chrono::seconds(peer.timeout_seconds))
                : errno;
    }
    ::close(socket);
    if (error == 0) {
        return {};
    }
    return {"association not made: " + connect_error_text(error, peer.timeout_seconds),
            error == ETIMEDOUT};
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

bool same_kind(const gdcm::PresentationContext& a, const gdcm::PresentationContext& b) {
    return std::string(a.GetAbstractSyntax()) == b.GetAbstractSyntax() &&
           std::string(a.GetTransferSyntax(0)) == b.GetTransferSyntax(0);
}

bool took_whole_timeout(Clock::time_point asked, const DicomPeer& peer) {
    return Clock::now() - asked >= std::chrono::seconds(peer.timeout_seconds);
}

}  // namespace

// GDCM keeps the archive's answer to each presentation context to itself.
class StoreConnection : public gdcm::network::ULConnectionManager {
public:
    bool context_accepted(std::uint8_t id) const {
        const gdcm::network::PresentationContextAC* answer =
            mConnection->GetPresentationContextACByID(id);
        return answer != nullptr && answer->GetReason() == 0;
    }
};

DicomAssociation::DicomAssociation(DicomPeer peer) : peer_(std::move(peer)) {}

DicomAssociation::~DicomAssociation() {
    release();
}

void DicomAssociation::release() {
    if (!connection_) {
        return;
    }
    // GDCM's release throws once the archive has closed its side.
    try {
        connection_->BreakConnection(peer_.timeout_seconds);
    } catch (...) {
    }
    connection_.reset();
}

StoreOutcome DicomAssociation::open() {
    if (numeric_host_.empty()) {
        const Address address = resolve(peer_.host);
        if (!address.problem.empty()) {
            return {address.problem};
        }
        numeric_host_ = address.numeric;
    }
    if (StoreOutcome problem = connection_problem(numeric_host_, peer_); !problem.problem.empty()) {
        return problem;
    }
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
        contexts_[i].SetPresentationContextID(static_cast<std::uint8_t>(2 * i + 1));
    }
    auto connection = std::make_unique<StoreConnection>();
    const auto asked = Clock::now();
    if (!connection->EstablishConnection(peer_.calling_aet, peer_.called_aet, numeric_host_, 0,
                                         peer_.port, peer_.timeout_seconds, contexts_)) {
        // GDCM says no more than that there is no association: one that took the whole timeout
        // was never answered, any other was turned down.
        if (took_whole_timeout(asked, peer_)) {
            return {"association not made: no answer within " +
                        std::to_string(peer_.timeout_seconds) + " s",
                    true};
        }
        return {"association rejected by the archive (called AE title " + peer_.called_aet +
                ", calling " + peer_.calling_aet + ")"};
    }
    connection_ = std::move(connection);
    return {};
}

StoreOutcome DicomAssociation::store_on_open(const gdcm::File& file, std::size_t context) {
    const gdcm::PresentationContext& wanted = contexts_[context];
    if (!connection_->context_accepted(wanted.GetPresentationContextID())) {
        return {std::string("the archive takes no SOP class ") + wanted.GetAbstractSyntax() +
                " in transfer syntax " + wanted.GetTransferSyntax(0)};
    }
    const auto asked = Clock::now();
    std::string problem = response_problem(connection_->SendStore(file));
    return {problem, !problem.empty() && took_whole_timeout(asked, peer_)};
}

StoreOutcome DicomAssociation::store(const fs::path& path) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    try {
        if (!reader.Read()) {
            return {"not a DICOM file GDCM can read"};
        }
        gdcm::PresentationContextGenerator generator;
        if (!generator.AddFromFile(reader.GetFile())) {
            return {"the file names no SOP class to store it as"};
        }
        const gdcm::PresentationContext& wanted = generator.GetPresentationContexts().front();
        auto known = std::find_if(contexts_.begin(), contexts_.end(),
                                  [&](const auto& c) { return same_kind(c, wanted); });
        const bool fresh = !connection_ || known == contexts_.end();
        if (fresh) {
            release();
            if (known == contexts_.end()) {
                if (contexts_.size() >= MOST_CONTEXTS) {
                    contexts_.clear();
                }
                contexts_.push_back(wanted);
                known = contexts_.end() - 1;
            }
            if (StoreOutcome problem = open(); !problem.problem.empty()) {
                return problem;
            }
        }
        const auto context = static_cast<std::size_t>(known - contexts_.begin());
        try {
            return store_on_open(reader.GetFile(), context);
        } catch (...) {
            // An association kept from an earlier file may have been closed by the archive since
            // (archives end idle ones): the file is sent once more, on a new one.
            connection_.reset();
            if (fresh) {
                throw;
            }
            if (StoreOutcome problem = open(); !problem.problem.empty()) {
                return problem;
            }
            return store_on_open(reader.GetFile(), context);
        }
    } catch (const gdcm::Exception& e) {
        connection_.reset();
        return {std::string("the store failed: ") + e.GetDescription()};
    } catch (const std::exception& e) {
        connection_.reset();
        return {std::string("the store failed: ") + e.what()};
    } catch (...) {
        // GDCM's network code throws its own assertions' texts, and socket++ its errors.
        connection_.reset();
        return {"the store failed: the archive broke the exchange off"};
    }
}

}  // namespace nivelux
