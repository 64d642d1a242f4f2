#include "batch/library_messages.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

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

void write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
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
    std::lock_guard turn(capture_turn_);
    {
        std::lock_guard lock(mutex_);
        capturing_ = true;
        captured_.clear();
    }
    std::string qt_text;
    qt_sink = &qt_text;
    work();
    qt_sink = nullptr;
    std::fflush(stderr);
    std::cerr.flush();
    // Written unlocked: the reader takes the lock for every line, and a full pipe waits for it.
    const unsigned long marker = ++markers_sent_;
    write_all(STDERR_FILENO, std::string(1, MARKER) + "\n");
    std::unique_lock lock(mutex_);
    marker_seen_.wait(lock, [&] { return markers_seen_ >= marker; });
    capturing_ = false;
    std::string text = std::move(qt_text);
    append_message(text, captured_);
    return text;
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
    if (line.size() == 2 && line[0] == MARKER) {
        ++markers_seen_;
        marker_seen_.notify_all();
    } else if (capturing_) {
        append_message(captured_, line);
    } else {
        write_all(saved_fd_, line);
    }
}

}  // namespace nivelux
