// What the window's open of a photo costs its file and its own thread: the file read once, in
// the order it gives itself away (kind, header, pixels), all of it on a worker, so that no
// child process is forked, and waited for, on the thread that draws the window.
#include <gtest/gtest.h>

#include <pthread.h>

#include <QTest>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "app/app_fixture.h"
#include "support/dicom_samples.h"
#include "support/file_opens.h"
#include "support/gradient_picture.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// A fork handler takes no argument: what it counts lives here. A fork runs its handlers on the
// thread that forks.
struct Forks {
    static inline std::atomic<int> all{0};
    static inline std::atomic<int> on_window_thread{0};
    static inline std::thread::id window_thread;

    static void count() {
        ++all;
        if (std::this_thread::get_id() == window_thread) {
            ++on_window_thread;
        }
    }
};

struct OpenCase {
    const char* name;
    const char* syntax;  // nullptr: a JPEG photo
    int opens;
    int children;
    const char* why;
};

// OpenCV opens a photo twice to decode it (once to choose its decoder by the first bytes); GDCM
// opens an instance once for each reading.
const OpenCase OPEN_CASES[] = {
    {"photo.jpg", nullptr, 5, 0,
     "the DICM mark looked for; the header (Qt's reader); OpenCV's decode (2); the check for a "
     "JPEG cut short"},
    {"photo.dcm", EXPLICIT_LITTLE, 2, 1,
     "the walk over its header; GDCM's decode in a child, which need not walk it again"},
    {"deflated.dcm", DEFLATED, 5, 2,
     "the walk, which cannot pass a deflated data set; GDCM's header in a child, its start "
     "walked and its syntax looked at first (3); GDCM's decode in another"},
};

class AppOpenReads : public AppFixture {};

TEST_F(AppOpenReads, ReadTheFileOnceAndForkNothingOnTheWindowsThread) {
    Forks::window_thread = std::this_thread::get_id();
    ASSERT_EQ(::pthread_atfork(&Forks::count, nullptr, nullptr), 0);
    make_app();
    for (const OpenCase& c : OPEN_CASES) {
        const fs::path path = folder / c.name;
        if (c.syntax == nullptr) {
            ASSERT_TRUE(cv::imwrite(path.string(), gradient(48, 64)));
        } else {
            DicomSample sample;
            sample.frames = {gradient(24, 32)};
            sample.transfer_syntax = c.syntax;
            write_dicom_sample(path, sample);
        }
        FileOpens opens(path);
        const int forks_before = Forks::all;
        const int window_forks_before = Forks::on_window_thread;

        app->open_image(path);
        ASSERT_TRUE(wait_for([&] { return app->file_path == path && !app->has_jobs_running(); }))
            << c.name;

        EXPECT_EQ(opens.count(), c.opens) << c.name << ": " << c.why;
        EXPECT_EQ(Forks::all - forks_before, c.children) << c.name;
        EXPECT_EQ(Forks::on_window_thread - window_forks_before, 0) << c.name;
    }
}

// Page Down onto an instance exported with no extension: the step tells it from the files the
// folder lists by its DICM mark, looked for once, then asks GDCM whether the program derived it;
// the open that follows reads it as any photo is read, its kind told afresh.
TEST_F(AppOpenReads, StepOntoAnUnnamedInstanceLooksForItsMarkOnce) {
    make_app();
    const fs::path first = folder / "a.jpg";
    ASSERT_TRUE(cv::imwrite(first.string(), gradient(48, 64)));
    const fs::path unnamed = folder / "IM000001";
    DicomSample sample;
    sample.frames = {gradient(24, 32)};
    sample.transfer_syntax = EXPLICIT_LITTLE;
    write_dicom_sample(unnamed, sample);
    app->open_image(first);
    ASSERT_TRUE(wait_for([&] { return app->file_path == first && !app->has_jobs_running(); }));
    FileOpens opens(unnamed);

    app->open_neighbour(1);
    ASSERT_TRUE(wait_for([&] { return app->file_path == unnamed && !app->has_jobs_running(); }));

    EXPECT_EQ(opens.count(), 5)
        << "the step: the mark, GDCM's header in a child; the open: the mark, the walk over its "
           "header, GDCM's decode in a child";
}

}  // namespace
}  // namespace nivelux
