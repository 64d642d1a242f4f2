#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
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
    // separated by "; ". Captures on several threads run side by side. Standard error cannot say
    // which thread wrote a line, so a line that comes while several captures are open cannot be
    // given to one of them: their work is then run again, alone, to learn whose it was. `work`
    // must therefore give the same result when run twice (a file decoded again).
    std::string capture(const std::function<void()>& work);

private:
    struct Capture {
        std::string text;
        bool shared = false;  // a line came while another capture was open too
        bool ended = false;   // the reader has seen its closing marker
    };

    Capture run_capture(const std::function<void()>& work);
    void read_pipe();
    void take_line(const std::string& line);

    int saved_fd_ = -1;
    int write_fd_ = -1;
    int read_fd_ = -1;
    std::FILE* own_stderr_ = nullptr;
    std::thread reader_;
    std::shared_mutex turns_;  // shared by captures side by side, held alone by a run again
    std::mutex mutex_;
    std::condition_variable marker_seen_;
    unsigned long next_id_ = 0;
    std::map<unsigned long, Capture*> open_;  // by id, until the reader sees their marker
};

}  // namespace nivelux
