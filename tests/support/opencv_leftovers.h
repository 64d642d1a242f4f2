#pragma once

// OpenCV's default temporary folder is shared with every other process on the machine: tests
// that run beside this one (and other programs) put their own "__opencv_temp." files there for a
// moment. A file counts as left behind only if it was not there before and is still there once
// such a passing file would have gone.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace nivelux {

inline std::set<std::string> opencv_temporaries_in_tmp() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("__opencv_temp.", 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

// The files that appeared in /tmp since `before` and stay there for ten seconds.
inline std::set<std::string> opencv_temporaries_left_since(const std::set<std::string>& before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::set<std::string> new_ones;
        for (const std::string& name : opencv_temporaries_in_tmp()) {
            if (before.count(name) == 0) {
                new_ones.insert(name);
            }
        }
        if (new_ones.empty() || std::chrono::steady_clock::now() > deadline) {
            return new_ones;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace nivelux
