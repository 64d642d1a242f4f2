#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nivelux {

// What the libraries a file passes through (Qt's image readers, OpenCV, libjpeg) print about it,
// kept for that file's result instead of landing in the progress bar's line. Qt's messages come
// through a message handler, per thread; OpenCV's imread and libjpeg write straight to file
// descriptor 2, so standard error becomes a pipe that a thread of this class reads, and the
// program writes its own text to the terminal through own_stderr(). Made once, in main.
class LibraryMessages {
public:
    LibraryMessages();
    ~LibraryMessages();
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

    // Standard error as the program was started with it; null if it could not be taken over.
    std::FILE* own_stderr() const { return own_stderr_; }

    // Runs `work` and returns what the libraries printed meanwhile, one message after another
    // separated by "; ". One capture runs at a time: the pipe cannot tell threads apart.
    std::string capture(const std::function<void()>& work);

private:
    void read_pipe();
    void take_line(const std::string& line);

    int saved_fd_ = -1;
    int write_fd_ = -1;
    int read_fd_ = -1;
    std::FILE* own_stderr_ = nullptr;
    std::thread reader_;
    std::mutex capture_turn_;
    std::mutex mutex_;
    std::condition_variable marker_seen_;
    bool capturing_ = false;
    unsigned long markers_sent_ = 0;  // by the capture whose turn it is
    unsigned long markers_seen_ = 0;
    std::string captured_;
};

}  // namespace nivelux
