#include "batch/library_messages.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "system/write_all.h"

namespace nivelux {

namespace {

// A line no library prints: the reader knows from it that every byte written before it has come.
constexpr char MARKER = '\x1e';

// The Qt messages of the thread whose file is being read, if it is capturing.
thread_local std::string* qt_sink = nullptr;

void append_message(std::string& text, std::string message) {
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (!message.empty()) {
        text += (text.empty() ? "" : "; ") + message;
    }
}

void on_qt_message(QtMsgType, const QMessageLogContext& context, const QString& message) {
    std::string text = (context.category != nullptr && std::string(context.category) != "default"
                            ? std::string(context.category) + ": "
                            : std::string()) +
                       message.toStdString();
    if (qt_sink != nullptr) {
        append_message(*qt_sink, text);
    } else {
        text += '\n';
        std::fputs(text.c_str(), stderr);  // the pipe: forwarded, or kept by a capture
    }
}

// OpenCV prints nothing of its own errors with a handler in place; they reach the file's result
// as the exceptions the enhancement catches.
int on_opencv_error(int, const char*, const char*, const char*, int, void*) {
    return 0;
}

}  // namespace

LibraryMessages::LibraryMessages() {
    int ends[2];
    saved_fd_ = ::dup(STDERR_FILENO);
    if (saved_fd_ < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    ::fcntl(saved_fd_, F_SETFD, FD_CLOEXEC);
    read_fd_ = ends[0];
    write_fd_ = ends[1];
    own_stderr_ = ::fdopen(saved_fd_, "w");
    std::setvbuf(own_stderr_, nullptr, _IONBF, 0);
    std::fflush(stderr);
    ::dup2(write_fd_, STDERR_FILENO);
    reader_ = std::thread([this] { read_pipe(); });
    qInstallMessageHandler(on_qt_message);
    cv::redirectError(on_opencv_error);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
}

LibraryMessages::~LibraryMessages() {
    if (!reader_.joinable()) {
        return;
    }
    qInstallMessageHandler(nullptr);
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(write_fd_);
    reader_.join();
    ::close(read_fd_);
    std::fclose(own_stderr_);
}

std::string LibraryMessages::capture(const std::function<void()>& work) {
    if (!reader_.joinable()) {
        work();
        return {};
    }
    {
        std::shared_lock side_by_side(turns_);
        Capture capture = run_capture(work);
        if (!capture.shared) {
            return std::move(capture.text);
        }
    }
    std::unique_lock alone(turns_);
    return std::move(run_capture(work).text);
}

// The capture is open from before `work` starts until the reader sees the marker written after
// it, so every line `work` writes is read while it is open: a line read while only one capture
// is open is that capture's.
LibraryMessages::Capture LibraryMessages::run_capture(const std::function<void()>& work) {
    Capture capture;
    unsigned long id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++next_id_;
        open_[id] = &capture;
    }
    std::string qt_text;
    qt_sink = &qt_text;
    work();
    qt_sink = nullptr;
    std::fflush(stderr);
    std::cerr.flush();
    // Written unlocked: the reader takes the lock for every line, and a full pipe waits for it.
    std::string marker(1, MARKER);
    marker.append(std::to_string(id)).push_back('\n');
    write_all(STDERR_FILENO, marker);
    std::unique_lock lock(mutex_);
    marker_seen_.wait(lock, [&] { return capture.ended; });
    lock.unlock();
    std::string text = std::move(qt_text);
    append_message(text, capture.text);
    capture.text = std::move(text);
    return capture;
}

void LibraryMessages::read_pipe() {
    std::string line;
    char buffer[4096];
    for (ssize_t got; (got = ::read(read_fd_, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            line += buffer[i];
            if (buffer[i] == '\n') {
                take_line(line);
                line.clear();
            }
        }
    }
    if (!line.empty()) {
        take_line(line);
    }
}

void LibraryMessages::take_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!line.empty() && line[0] == MARKER) {
        const auto found = open_.find(std::strtoul(line.c_str() + 1, nullptr, 10));
        if (found != open_.end()) {
            found->second->ended = true;
            open_.erase(found);
            marker_seen_.notify_all();
        }
        return;
    }
    if (open_.empty()) {
        write_all(saved_fd_, line);
        return;
    }
    for (auto& [id, capture] : open_) {
        append_message(capture->text, line);
        capture->shared = capture->shared || open_.size() > 1;
    }
}

}  // namespace nivelux
