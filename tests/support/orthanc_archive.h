#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace nivelux {

// A port on the loopback address that nothing listens on as this returns: the system's choice
// of a free one. Another process could take it in between; OrthancArchive starts again then.
inline std::uint16_t free_loopback_port() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(socket);
    return ntohs(address.sin_port);
}

// Starts `arguments` (the program first) with its output going to `log` (or nowhere), as a
// child that the system stops with SIGTERM should the test end without stopping it (killed by a
// timeout, or crashed), so that no daemon outlives its test. The child's id, or 0.
inline pid_t spawn_tied_to_test(const std::vector<std::string>& arguments,
                                const std::filesystem::path& log = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::string log_name = log.string();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);  // the test ended before the tie was made
        }
        const int out = ::open(log_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child < 0 ? 0 : child;
}

// An HTTP GET to 127.0.0.1:`port`: the status code and the body, or nothing when no server
// answered. HTTP/1.0, so the server closes the connection after its answer.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

inline std::optional<HttpAnswer> http_get(std::uint16_t port, const std::string& target) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 ||
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (socket >= 0) {
            ::close(socket);
        }
        return std::nullopt;
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(socket);
    const auto head_end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/", 0) != 0 || head_end == std::string::npos) {
        return std::nullopt;
    }
    HttpAnswer result;
    result.status = std::stoi(answer.substr(answer.find(' ') + 1, 3));
    result.body = answer.substr(head_end + 4);
    return result;
}

// Debian's Orthanc, started for a test on free loopback ports with a configuration and a
// database of its own in a temporary folder: no remote access, no plugins, its DICOM side called
// `aet` and storing whatever it is sent. Stopped with SIGTERM when it goes, whatever the test's
// outcome.
class OrthancArchive {
public:
    static constexpr const char* PROGRAM = "/usr/sbin/Orthanc";

    static bool installed() { return ::access(PROGRAM, X_OK) == 0; }

    explicit OrthancArchive(std::string aet = "TESTPACS") : aet_(std::move(aet)) {
        // A port taken by another process between its choice and the start ends that start;
        // new ports are chosen then.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start()) {
                return;
            }
            stop();
        }
        throw std::runtime_error("Orthanc did not start; see " + log_path().string());
    }
    ~OrthancArchive() { stop(); }
    OrthancArchive(const OrthancArchive&) = delete;
    OrthancArchive& operator=(const OrthancArchive&) = delete;

    std::uint16_t dicom_port() const { return dicom_port_; }
    std::uint16_t http_port() const { return http_port_; }
    const std::string& aet() const { return aet_; }

    // The REST API's answer to a GET of `target` ("/instances", ...).
    std::optional<HttpAnswer> get(const std::string& target) const {
        return http_get(http_port_, target);
    }

private:
    std::filesystem::path log_path() const { return folder_ / "orthanc.log"; }

    void write_configuration() const {
        const std::string db = (folder_ / "db").string();
        std::ofstream(folder_ / "orthanc.json") << "{\n"
                                                << "  \"Name\": \"NiveluxTest\",\n"
                                                << "  \"StorageDirectory\": \"" << db << "\",\n"
                                                << "  \"IndexDirectory\": \"" << db << "\",\n"
                                                << "  \"HttpPort\": " << http_port_ << ",\n"
                                                << "  \"DicomPort\": " << dicom_port_ << ",\n"
                                                << "  \"DicomAet\": \"" << aet_ << "\",\n"
                                                << "  \"RemoteAccessAllowed\": false,\n"
                                                << "  \"AuthenticationEnabled\": false,\n"
                                                << "  \"DicomCheckCalledAet\": true,\n"
                                                << "  \"DicomAlwaysAllowStore\": true,\n"
                                                << "  \"Plugins\": []\n"
                                                << "}\n";
    }

    bool start() {
        http_port_ = free_loopback_port();
        dicom_port_ = free_loopback_port();
        while (dicom_port_ == http_port_) {
            dicom_port_ = free_loopback_port();
        }
        write_configuration();
        pid_ = spawn_tied_to_test({PROGRAM, (folder_ / "orthanc.json").string()}, log_path());
        return pid_ > 0 && wait_until_ready();
    }

    // Ready once its REST API answers /system; a loaded machine (or a sanitized test beside it)
    // may take many seconds, a start that failed ends the process.
    bool wait_until_ready() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            const std::optional<HttpAnswer> answer = get("/system");
            if (answer && answer->status == 200) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // between polls
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        // It stops within a second; one that does not is killed rather than left behind.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
        }
        pid_ = 0;
    }

    TempFolder temp_;
    const std::filesystem::path folder_ = temp_.path();
    std::string aet_;
    std::uint16_t http_port_ = 0;
    std::uint16_t dicom_port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace nivelux
