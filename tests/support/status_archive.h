#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/orthanc_archive.h"
#include "support/temp_folder.h"

namespace nivelux {

// The tests' own archive (status_archive.py, by a test that defines NIVELUX_STATUS_ARCHIVE):
// on a free loopback port, taking any instance and answering each C-STORE with `status`; it
// notes every association and store, so that a test sees how many associations carried the
// stores.
class StatusArchive {
public:
    static constexpr const char* PYTHON = "/usr/bin/python3";

    explicit StatusArchive(unsigned status) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", status);
        // A port taken by another process between its choice and the start ends that start.
        for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) {
            port_ = free_loopback_port();
            std::filesystem::remove(events_path());
            pid_ = spawn_tied_to_test(
                {PYTHON, NIVELUX_STATUS_ARCHIVE, std::to_string(port_), text, events_path()},
                temp_ / "archive.log");
            if (pid_ > 0 && !wait_until_listening()) {
                stop();
            }
        }
        if (pid_ == 0) {
            throw std::runtime_error("the status archive did not start");
        }
    }
    ~StatusArchive() { stop(); }
    StatusArchive(const StatusArchive&) = delete;
    StatusArchive& operator=(const StatusArchive&) = delete;

    std::uint16_t port() const { return port_; }

    // What it noted after "listening", one line each ("association NIVELUX TESTPACS", "store
    // 2.25.1", "release").
    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        std::ifstream in(events_path());
        for (std::string line; std::getline(in, line);) {
            if (line != "listening") {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Polls, with a generous deadline, until `count` events are noted: the archive notes a
    // release after it has answered it.
    std::vector<std::string> events_once(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (events().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
        }
        return events();
    }

private:
    std::string events_path() const { return (temp_ / "events").string(); }

    bool wait_until_listening() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            std::ifstream in(events_path());
            std::string line;
            if (std::getline(in, line) && line == "listening") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }

    TempFolder temp_;
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace nivelux
