#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace nivelux {

// A child process that answers requests one at a time for as long as its caller keeps it, so
// that what it set up for the first (a connection, an association) serves the next. A library
// that aborts takes only the child with it; a child that does not answer in time, or whose
// caller gives up on it, is killed at once. The child shares the caller's memory as it was at
// the fork, copied on write; `serve` must not start threads or use Qt, and the child leaves by
// _exit.
//
// Requests and answers are texts without a NUL byte (paths, reasons), each ended by one.
class ServingChild {
public:
    // Runs in the child: reads requests from `channel` (read_message) and writes an answer to
    // each on it (write_message), returning once the requests end.
    using Serve = std::function<void(int channel)>;

    explicit ServingChild(const Serve& serve);
    // Gives the child no more requests, and kills it should it not end at once.
    ~ServingChild();
    ServingChild(const ServingChild&) = delete;
    ServingChild& operator=(const ServingChild&) = delete;

    // False when the child could not be made, or has since been killed or ended.
    bool running() const { return child_ > 0; }

    enum class Exchange { answered, out_of_time, cancelled, broken };
    // Sends `request` and waits up to `most_seconds` for its answer, or until `cancel_fd` becomes
    // readable. Any outcome but `answered` kills the child.
    Exchange ask(const std::string& request, int most_seconds, int cancel_fd, std::string& answer);
    // Gives the child no more requests and waits up to `most_seconds` (or until `cancel_fd`
    // becomes readable) for it to finish what it does at their end, then kills it.
    void finish(int most_seconds, int cancel_fd);

private:
    void kill_child();

    pid_t child_ = 0;
    int channel_ = -1;  // the caller's end
};

// For the child: the next message on `fd` into `message`; false at the end of the requests or
// on a message longer than any path.
bool read_message(int fd, std::string& message);
bool write_message(int fd, const std::string& message);

}  // namespace nivelux
