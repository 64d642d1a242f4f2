// Stores instances in a real archive (Debian's Orthanc, started by the test) and asks its REST API
// what it holds; the failures against a closed port, a wrong title and a peer that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "archive/dicom_store.h"
#include "support/dicom_samples.h"
#include "support/orthanc_archive.h"
#include "support/silent_peer.h"
#include "support/status_archive.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT, since ASSERT can't return from a function that yields a value: a missing answer or
// a status other than 200 marks the test failed but lets it run on. Without an answer the caller
// gets a null document, whose array() and object() are empty, so a check for emptiness alone
// passes and the failure recorded here is what tells the two apart.
QJsonDocument rest_json(const OrthancArchive& archive, const std::string& target) {
    const std::optional<HttpAnswer> answer = archive.get(target);
    EXPECT_TRUE(answer && answer->status == 200) << target;
    return answer ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                  : QJsonDocument();
}

// A peer that should succeed; the failure cases copy it and change a field or two, so that each
// one's reason can come only from what was changed.
DicomPeer peer_of(const OrthancArchive& archive) {
    DicomPeer peer;
    peer.host = "127.0.0.1";
    peer.port = archive.dicom_port();
    peer.called_aet = archive.aet();
    peer.timeout_seconds = 60;  // a loaded machine; a silent peer has its own case below
    return peer;
}

// Builds one frame of noise, 24 rows by 32 columns. The depth settles three things that must
// agree: the sample range, the bits stored and the SOP class. The photometric interpretation keeps
// the sample's default, so a caller that compresses to JPEG has to set it afterwards.
DicomSample colour_sample(const std::string& transfer_syntax, int depth,
                          const std::string& instance) {
    DicomSample sample;
    cv::Mat frame(24, 32, CV_MAKETYPE(depth, 3));
    // The upper bound of randu is exclusive: 16-bit samples run from 0 to 4095, which is just what
    // the 12 bits stored below can hold, and 8-bit ones from 0 to 255.
    cv::randu(frame, 0, depth == CV_16U ? 4096 : 256);
    sample.frames = {frame};
    sample.transfer_syntax = transfer_syntax;
    sample.bits_stored = depth == CV_16U ? 12 : 8;
    sample.sop_class = depth == CV_16U ? OP_16_BIT_SOP_CLASS : OP_8_BIT_SOP_CLASS;
    sample.sop_instance_uid = instance;
    return sample;
}

// Gives each test its own folder and a freshly started Orthanc, so counts of stored instances
// start from nothing.
class DicomStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OrthancArchive::installed()) {
            // Skipping in SetUp also keeps the test body from running, so the bodies may
            // dereference archive_ without checking it.
            GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh --tests installs it)";
        }
        archive_.emplace();
    }

    TempFolder temp_;
    // Optional so that the archive starts only after the check that it is installed. Declared
    // after temp_, it is destroyed first.
    std::optional<OrthancArchive> archive_;
};

struct StoreCase {
    const char* transfer_syntax;
    const char* photometric;
    int depth;
    // The SOP instance UID, which also names the file. It must differ from case to case, as the
    // archive's answers are matched to the cases by it.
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
    const QJsonArray instances = rest_json(*archive_, "/instances").array();
    ASSERT_EQ(instances.size(), 4);
    // The archive lists instances under ids of its own, so each is matched by UID. The checks
    // inside the match would be passed over in silence if no UID fitted; the count of 4 at the end
    // rules that out.
    int matched = 0;
    for (const QJsonValue& id : instances) {
        const std::string base = "/instances/" + id.toString().toStdString();
        const QJsonObject tags = rest_json(*archive_, base + "/tags?simplify").object();
        // Read with get() and not rest_json(), because the body is compared as the bare UID text
        // and isn't parsed as JSON.
        const std::optional<HttpAnswer> syntax = archive_->get(base + "/metadata/TransferSyntax");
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
    EXPECT_EQ(matched, 4);
}

// DCMTK's storescp as an archive of another make: it takes uncompressed instances only, and
// answers a store it cannot write with the status that says so.
class DcmtkArchive {
public:
    static constexpr const char* PROGRAM = "/usr/bin/storescp";

    // The port is chosen before the process starts, since it goes on the command line. If the
    // constructor throws, the destructor doesn't run.
    explicit DcmtkArchive(const fs::path& folder) : port_(free_loopback_port()) {
        fs::create_directories(folder);
        pid_ = spawn_tied_to_test(
            {PROGRAM, "-aet", "TESTPACS", "-od", folder.string(), std::to_string(port_)});
        if (pid_ == 0) {
            throw std::runtime_error("storescp did not start");
        }
        // Ready once it takes connections; a storescp that failed to start has ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!takes_connections()) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended,
            // so an early exit is noticed within one look instead of after the whole minute.
            if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
                std::chrono::steady_clock::now() > deadline) {
                pid_ = 0;
                throw std::runtime_error("storescp did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
        }
    }
    ~DcmtkArchive() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waits for the process to end, so that it is reaped and no longer writes into the
            // folder when the test removes it.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    DcmtkArchive(const DcmtkArchive&) = delete;
    DcmtkArchive& operator=(const DcmtkArchive&) = delete;

    DicomPeer peer() const {
        DicomPeer peer;
        peer.host = "127.0.0.1";
        peer.port = port_;
        peer.called_aet = "TESTPACS";
        peer.timeout_seconds = 60;
        return peer;
    }

private:
    // Tries a bare TCP connection and closes it at once, without asking for an association.
    bool takes_connections() const {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool open =
            ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        return open;
    }

    std::uint16_t port_;
    pid_t pid_ = 0;
};

// Being a test of the same fixture, it is skipped without Orthanc too, though it talks only to
// storescp.
TEST_F(DicomStore, SaysWhatAnArchiveOfAnotherMakeAnswered) {
    if (::access(DcmtkArchive::PROGRAM, X_OK) != 0) {
        GTEST_SKIP() << "DCMTK is not installed (scripts/setup.sh --tests installs it)";
    }
    const fs::path jpeg = temp_ / "jpeg.dcm";
    DicomSample compressed = colour_sample(JPEG_BASELINE, CV_8U, "2.25.4300001");
    compressed.photometric = "YBR_FULL_422";
    write_dicom_sample(jpeg, compressed);
    const fs::path plain = temp_ / "plain.dcm";
    write_dicom_sample(plain, colour_sample(EXPLICIT_LITTLE, CV_8U, "2.25.4300002"));
    const fs::path received = temp_ / "received";
    const DcmtkArchive archive(received);

    // The refusal comes from the presentation context, not the association: the next store, to the
    // same process, succeeds.
    EXPECT_EQ(store_dicom_file(jpeg, archive.peer()),
              "the archive takes no SOP class 1.2.840.10008.5.1.4.1.1.77.1.5.1 in transfer syntax "
              "1.2.840.10008.1.2.4.50");
    EXPECT_EQ(store_dicom_file(plain, archive.peer()), "");
    // With its folder gone, it can keep nothing: "refused, out of resources".
    fs::remove_all(received);
    EXPECT_EQ(store_dicom_file(plain, archive.peer()), "the archive answered status 0xA700");
}

TEST_F(DicomStore, SaysWhyTheArchiveDidNotTakeAnInstance) {
    const fs::path file = temp_ / "IM0001";
    write_dicom_sample(file, colour_sample(EXPLICIT_LITTLE, CV_8U, "2.25.4200001"));
    const SilentPeer silent;
    DicomPeer wrong_title = peer_of(*archive_);
    wrong_title.called_aet = "NOTTHEPACS";
    DicomPeer closed = peer_of(*archive_);
    // Nothing listens on a port just found free, so the connection is refused at once.
    closed.port = free_loopback_port();
    DicomPeer quiet = peer_of(*archive_);
    quiet.port = silent.port();
    // Keeps the wait short, and is the "1 s" that the expected reason quotes.
    quiet.timeout_seconds = 1;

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
    // None of the four attempts left an instance behind.
    EXPECT_TRUE(rest_json(*archive_, "/instances").array().isEmpty());
}

// A warning status means the archive stored the instance (coerced or discarded some elements):
// counted a failure, the output would be sent again on every resumed run.
TEST(DicomStoreStatus, CountsWarningsAsStoredAndFailuresAsNot) {
    // A plain TEST with its own folder, so it runs without Orthanc installed.
    TempFolder temp;
    const fs::path file = temp / "IM0001";
    write_dicom_sample(file, colour_sample(EXPLICIT_LITTLE, CV_8U, "2.25.4400001"));
    const struct {
        unsigned status;
        const char* problem;
    } cases[] = {
        {0x0000, ""},                                    // success
        {0xB000, ""},                                    // coercion of data elements
        {0xB006, ""},                                    // elements discarded
        {0xB007, ""},                                    // data set does not match SOP class
        {0xA700, "the archive answered status 0xA700"},  // out of resources
        {0xA900, "the archive answered status 0xA900"},  // data set does not match SOP class
        {0xC000, "the archive answered status 0xC000"},  // cannot understand
    };
    for (const auto& c : cases) {
        // Traced in decimal: a failure at 0xA700 shows as 42752.
        SCOPED_TRACE(c.status);
        // A new archive for each status, so the events compared below belong to this store alone.
        const StatusArchive archive(c.status);
        DicomPeer peer;
        peer.host = "127.0.0.1";
        peer.port = archive.port();
        peer.called_aet = "TESTPACS";
        peer.timeout_seconds = 60;
        EXPECT_EQ(store_dicom_file(file, peer), c.problem);
        // The same three events are expected whatever the status: even after a failed store the
        // association is released in order.
        EXPECT_EQ(archive.events_once(3),
                  (std::vector<std::string>{"association NIVELUX TESTPACS", "store 2.25.4400001",
                                            "release"}));
    }
}

}  // namespace
}  // namespace nivelux
