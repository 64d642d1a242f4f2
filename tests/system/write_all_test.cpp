#include "system/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace nivelux {
namespace {

void on_signal(int) {}

// SIGUSR1 interrupts the calls it lands in: no SA_RESTART.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &old_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

std::vector<char> pattern(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

// A pipe far smaller than what is written, read a little at a time while signals keep landing in
// the writer: every write is cut short or interrupted, and every byte still arrives, in order.
TEST(WriteAll, WritesEveryByteThroughShortAndInterruptedWrites) {
    const InterruptingSignal signal;
    for (const bool socket : {false, true}) {
        int ends[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                         : ::pipe2(ends, O_CLOEXEC),
                  0);
        if (!socket) {
            ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        }
        const std::vector<char> sent = pattern(std::size_t{1} << 20);
        const pthread_t writer = ::pthread_self();
        std::atomic<bool> writing{true};
        std::vector<char> received;
        std::thread reader([&] {
            char chunk[1000];
            for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
                if (got < 0 && errno != EINTR) {
                    break;
                }
                if (got > 0) {
                    received.insert(received.end(), chunk, chunk + got);
                }
                if (writing) {
                    ::pthread_kill(writer, SIGUSR1);
                }
            }
        });
        const bool written = socket ? send_all(ends[1], sent.data(), sent.size())
                                    : write_all(ends[1], sent.data(), sent.size());
        writing = false;
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        EXPECT_TRUE(written) << (socket ? "socket" : "pipe");
        EXPECT_TRUE(received == sent) << (socket ? "socket" : "pipe") << ": " << received.size()
                                      << " of " << sent.size() << " bytes";
    }
}

// A full disk, as /dev/full is, says so; the caller tells the user in errno's words.
TEST(WriteAll, FailsWithWhyOnAFullDisk) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    errno = 0;
    EXPECT_FALSE(write_all(full, std::string(100, 'x')));
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);
}

// A peer that has gone: the send fails with EPIPE, and SIGPIPE, which would end this test's
// process, is never raised.
TEST(WriteAll, SendToAGonePeerFailsWithoutSigpipe) {
    ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), ::signal(SIGPIPE, SIG_DFL));
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[0]);
    errno = 0;
    const std::string message = "request";
    EXPECT_FALSE(send_all(ends[1], message.data(), message.size()));
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

// Nothing to write is written at once, on any descriptor.
TEST(WriteAll, NothingToWriteSucceeds) {
    EXPECT_TRUE(write_all(-1, nullptr, 0));
    EXPECT_TRUE(send_all(-1, nullptr, 0));
}

}  // namespace
}  // namespace nivelux
