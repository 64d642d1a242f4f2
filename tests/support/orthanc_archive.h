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
#include <iterator>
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

// An HTTP request to 127.0.0.1:`port`: `method` ("GET", "POST", ...) with `body`, and with
// `credentials` ("user:password", sent as HTTP Basic authentication) when given.
inline std::string base64_of(const std::string& text) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t left = text.size() - i;
        const unsigned value = static_cast<unsigned char>(text[i]) << 16 |
                               (left > 1 ? static_cast<unsigned char>(text[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<unsigned char>(text[i + 2]) : 0);
        encoded += digits[value >> 18 & 63];
        encoded += digits[value >> 12 & 63];
        encoded += left > 1 ? digits[value >> 6 & 63] : '=';
        encoded += left > 2 ? digits[value & 63] : '=';
    }
    return encoded;
}

inline std::optional<HttpAnswer> http_request(std::uint16_t port, const std::string& method,
                                              const std::string& target,
                                              const std::string& body = {},
                                              const std::string& credentials = {}) {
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
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!credentials.empty()) {
        request += "Authorization: Basic " + base64_of(credentials) + "\r\n";
    }
    if (method != "GET") {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t put =
            ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(put);
    }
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

// An HTTP GET to 127.0.0.1:`port`: the status code and the body, or nothing when no server
// answered. HTTP/1.0, so the server closes the connection after its answer.
inline std::optional<HttpAnswer> http_get(std::uint16_t port, const std::string& target) {
    return http_request(port, "GET", target);
}

// What a test adds to an archive's configuration: its plugins' paths, and further options as
// JSON members, each followed by a comma ("\"AuthenticationEnabled\": true,").
struct OrthancOptions {
    std::vector<std::string> plugins;
    std::string members;
    // A start that fails (a refused configuration) leaves running() false instead of throwing.
    bool may_fail = false;
};

// Debian's Orthanc, started for a test on free loopback ports with a configuration and a
// database of its own in a temporary folder: no remote access, its DICOM side called
// `aet` and storing whatever it is sent, with the plugins and options of `options`. Stopped with
// SIGTERM when it goes, whatever the test's outcome.
class OrthancArchive {
public:
    static constexpr const char* PROGRAM = "/usr/sbin/Orthanc";

    static bool installed() { return ::access(PROGRAM, X_OK) == 0; }

    explicit OrthancArchive(std::string aet = "TESTPACS", OrthancOptions options = {})
        : aet_(std::move(aet)), options_(std::move(options)) {
        if (!restart() && !options_.may_fail) {
            throw std::runtime_error("Orthanc did not start; see " + log_path().string());
        }
    }

    // Starts it again on its database, once stopped or killed. A port taken by another process
    // between its choice and the start ends that start; new ports are chosen then.
    bool restart() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start()) {
                return true;
            }
            stop();
        }
        return false;
    }

    // Options for its next start, on the same database.
    void reconfigure(OrthancOptions options) { options_ = std::move(options); }

    // Ends it outright, as a crash or a machine going down would.
    void kill_now() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

    // Asks it to stop, as a service manager does: whether it ended by itself, with success,
    // within `limit`.
    bool stop_within(std::chrono::seconds limit) {
        if (pid_ <= 0) {
            return false;
        }
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill_now();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
        }
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Whether it ended by itself (a plugin killing it, a refused start).
    bool exited() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
        }
        return pid_ == 0;
    }

    bool running() const { return pid_ > 0; }

    std::string log_text() const {
        std::ifstream file(log_path());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    ~OrthancArchive() { stop(); }
    OrthancArchive(const OrthancArchive&) = delete;
    OrthancArchive& operator=(const OrthancArchive&) = delete;

    std::uint16_t dicom_port() const { return dicom_port_; }
    std::uint16_t http_port() const { return http_port_; }
    const std::string& aet() const { return aet_; }

    // The REST API's answer to a GET of `target` ("/instances", ...).
    std::optional<HttpAnswer> get(const std::string& target,
                                  const std::string& credentials = {}) const {
        return http_request(http_port_, "GET", target, {}, credentials);
    }
    std::optional<HttpAnswer> post(const std::string& target, const std::string& body,
                                   const std::string& credentials = {}) const {
        return http_request(http_port_, "POST", target, body, credentials);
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
                                                << options_.members << "\n"
                                                << "  \"Plugins\": [" << plugin_list() << "]\n"
                                                << "}\n";
    }

    std::string plugin_list() const {
        std::string list;
        for (const std::string& plugin : options_.plugins) {
            list += (list.empty() ? "\"" : ", \"") + plugin + "\"";
        }
        return list;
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
            // With authentication on, an answer refusing the request still says it is up.
            const std::optional<HttpAnswer> answer = get("/system");
            if (answer && (answer->status == 200 || answer->status == 401)) {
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
    OrthancOptions options_;
    std::uint16_t http_port_ = 0;
    std::uint16_t dicom_port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace nivelux
