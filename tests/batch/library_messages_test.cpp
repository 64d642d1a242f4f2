#include "batch/library_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nivelux {
namespace {

// What a library does: a line straight to file descriptor 2.
void print_to_stderr(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(LibraryMessages, ACaptureKeepsWhatItsWorkPrinted) {
    LibraryMessages messages;
    ASSERT_NE(messages.own_stderr(), nullptr);
    EXPECT_EQ(messages.capture([] {
        print_to_stderr("Premature end of JPEG file");
        print_to_stderr("Corrupt JPEG data: bad Huffman code");
    }),
              "Premature end of JPEG file; Corrupt JPEG data: bad Huffman code");
    EXPECT_EQ(messages.capture([] {}), "");
}

// Two files read side by side, each printing while the other is open: neither may be given the
// other's message, and neither may lose its own.
TEST(LibraryMessages, CapturesOpenTogetherEachKeepOnlyTheirOwn) {
    LibraryMessages messages;
    std::atomic<int> inside{0};
    std::vector<int> runs(2, 0);
    auto work = [&](int file) {
        return [&, file] {
            if (++runs[file] == 1) {
                // The first time, both are open before either prints.
                ++inside;
                while (inside.load() < 2) {
                    std::this_thread::yield();
                }
            }
            print_to_stderr("message of file " + std::to_string(file));
        };
    };
    std::string results[2];
    std::thread first([&] { results[0] = messages.capture(work(0)); });
    std::thread second([&] { results[1] = messages.capture(work(1)); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], "message of file 0");
    EXPECT_EQ(results[1], "message of file 1");
    EXPECT_EQ(runs, (std::vector<int>{2, 2})) << "each was run again alone";
}

TEST(LibraryMessages, CapturesThatPrintNothingRunOnce) {
    LibraryMessages messages;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 25; ++j) {
                EXPECT_EQ(messages.capture([&] { ++runs; }), "");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(runs.load(), 100);
}

}  // namespace
}  // namespace nivelux
