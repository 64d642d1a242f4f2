// Stores instances in a real archive (Debian's Orthanc, started by the test) and asks its REST API
// what it holds; the failures against a closed port, a wrong title and a peer that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <string>

#include "io/dicom_store.h"
#include "support/dicom_samples.h"
#include "support/orthanc_archive.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// A missing answer or a status other than 200 is recorded as a failure, yet the call returns: the
// body is parsed if there is one, and otherwise the document is null, whose array() and object()
// are empty. A caller that expects an empty list therefore cannot pass by way of a failed request.
QJsonDocument rest_json(const OrthancArchive& archive, const std::string& target) {
    const std::optional<HttpAnswer> answer = archive.get(target);
    EXPECT_TRUE(answer && answer->status == 200) << target;
    return answer ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                  : QJsonDocument();
}

// Fills in the peer that should succeed; the failure cases copy it and spoil one or two fields.
// The calling title stays at its default, which the rejection text below expects to be NIVELUX.
DicomPeer peer_of(const OrthancArchive& archive) {
    DicomPeer peer;
    peer.host = "127.0.0.1";
    peer.port = archive.dicom_port();
    peer.called_aet = archive.aet();
    peer.timeout_seconds = 60;  // a loaded machine; a silent peer has its own case below
    return peer;
}

DicomSample colour_sample(const std::string& transfer_syntax, int depth,
                          const std::string& instance) {
    DicomSample sample;
    cv::Mat frame(24, 32, CV_MAKETYPE(depth, 3));
    // randu's upper bound is exclusive: 16-bit samples run from 0 to 4095 and so fit the 12 bits
    // declared below, 8-bit ones from 0 to 255.
    cv::randu(frame, 0, depth == CV_16U ? 4096 : 256);
    sample.frames = {frame};
    sample.transfer_syntax = transfer_syntax;
    sample.bits_stored = depth == CV_16U ? 12 : 8;
    sample.sop_class = depth == CV_16U ? OP_16_BIT_SOP_CLASS : OP_8_BIT_SOP_CLASS;
    sample.sop_instance_uid = instance;
    return sample;
}

class DicomStore : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies may dereference
        // archive_ without a check. The archive is made anew for each test, which is why a test
        // can count the instances it sent itself.
        if (!OrthancArchive::installed()) {
            GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
        }
        archive_.emplace();
    }

    TempFolder temp_;
    std::optional<OrthancArchive> archive_;
};

struct StoreCase {
    const char* transfer_syntax;
    const char* photometric;
    int depth;
    const char* instance;
};

// Each in a presentation context of its own SOP class and transfer syntax, which the archive
// keeps as it was sent.
TEST_F(DicomStore, StoresInstancesInTheirOwnTransferSyntax) {
    const StoreCase cases[] = {
        {EXPLICIT_LITTLE, "RGB", CV_8U, "2.25.4100001"},
        {IMPLICIT_LITTLE, "RGB", CV_8U, "2.25.4100002"},
        {JPEG_BASELINE, "YBR_FULL_422", CV_8U, "2.25.4100003"},
        {EXPLICIT_LITTLE, "RGB", CV_16U, "2.25.4100004"},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.transfer_syntax);
        const fs::path file = temp_ / (std::string(c.instance) + ".dcm");
        DicomSample sample = colour_sample(c.transfer_syntax, c.depth, c.instance);
        sample.photometric = c.photometric;
        write_dicom_sample(file, sample);
        EXPECT_EQ(store_dicom_file(file, peer_of(*archive_)), "");
    }
    // The list need not follow the order of sending, so instances are paired with their cases by
    // SOP instance UID.
    const QJsonArray instances = rest_json(*archive_, "/instances").array();
    ASSERT_EQ(instances.size(), 4);
    int matched = 0;
    for (const QJsonValue& id : instances) {
        const std::string base = "/instances/" + id.toString().toStdString();
        const QJsonObject tags = rest_json(*archive_, base + "/tags?simplify").object();
        const std::optional<HttpAnswer> syntax = archive_->get(base + "/metadata/TransferSyntax");
        // An assertion, since the loop below dereferences the answer.
        ASSERT_TRUE(syntax);
        for (const StoreCase& c : cases) {
            if (tags["SOPInstanceUID"].toString().toStdString() == c.instance) {
                EXPECT_EQ(syntax->body, c.transfer_syntax) << c.instance;
                EXPECT_EQ(tags["SOPClassUID"].toString().toStdString(),
                          c.depth == CV_16U ? OP_16_BIT_SOP_CLASS : OP_8_BIT_SOP_CLASS);
                EXPECT_EQ(tags["PatientID"].toString(), "PID-0001");
                ++matched;
            }
        }
    }
    // The size check alone would let an instance with an unexpected UID through, because the inner
    // loop just finds no case for it; the count then stays below 4.
    EXPECT_EQ(matched, 4);
}

// A socket that takes connections (the system completes them) and never says a word.
class SilentPeer {
public:
    SilentPeer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The port is left at 0, so the system picks a free one, and getsockname reads it back for
        // port(). Nothing calls accept: connecting succeeds from the listen queue, and the caller
        // is left waiting for a reply.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(socket_); }
    // The destructor closes the descriptor, so a copy would close it twice.
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int socket_;
    std::uint16_t port_ = 0;
};

TEST_F(DicomStore, SaysWhyTheArchiveDidNotTakeAnInstance) {
    const fs::path file = temp_ / "IM0001";
    write_dicom_sample(file, colour_sample(EXPLICIT_LITTLE, CV_8U, "2.25.4200001"));
    // Must outlive the loop below, or its port would refuse connections instead of keeping quiet.
    const SilentPeer silent;
    DicomPeer wrong_title = peer_of(*archive_);
    wrong_title.called_aet = "NOTTHEPACS";
    DicomPeer closed = peer_of(*archive_);
    closed.port = free_loopback_port();
    DicomPeer quiet = peer_of(*archive_);
    quiet.port = silent.port();
    quiet.timeout_seconds = 1;

    // One thing is wrong in each row: the first three send a readable file to a bad peer, the last
    // a missing file to a good one.
    const struct {
        const char* name;
        DicomPeer peer;
        fs::path file;
        const char* reason;
    } cases[] = {
        {"closed port", closed, file, "association not made: connection refused"},
        {"wrong called title", wrong_title, file,
         "association rejected by the archive (called AE title NOTTHEPACS, calling NIVELUX)"},
        {"silent peer", quiet, file, "association not made: no answer within 1 s"},
        {"not a DICOM file", peer_of(*archive_), temp_ / "missing.dcm",
         "not a DICOM file GDCM can read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_dicom_file(c.file, c.peer), c.reason) << c.name;
    }
    EXPECT_TRUE(rest_json(*archive_, "/instances").array().isEmpty());
}

}  // namespace
}  // namespace nivelux
