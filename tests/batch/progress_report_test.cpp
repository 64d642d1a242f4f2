#include "batch/progress_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nivelux {
namespace {

TEST(FormatDuration, ShowsMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "0:00"}, Case{59.4, "0:59"}, Case{59.6, "1:00"}, Case{61, "1:01"},
          Case{3599, "59:59"}, Case{3600, "1:00:00"}, Case{3725, "1:02:05"}, Case{-3, "0:00"}}) {
        EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
    }
}

// Collects what a report writes.
class Captured {
public:
    Captured() : file_(open_memstream(&data_, &size_)) {}
    ~Captured() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

FileResult done(const char* source, const char* output) {
    FileResult result;
    result.source = source;
    result.status = FileResult::Status::done;
    result.output = output;
    result.megapixels = 18;
    return result;
}

FileResult failed(const char* source, const char* reason) {
    FileResult result;
    result.source = source;
    result.status = FileResult::Status::failed;
    result.reason = reason;
    return result;
}

TEST(ProgressReport, WritesOnePlainLinePerFileAndASummary) {
    Captured out;
    ProgressReport report(out.file(), false, 3);
    report.add(done("in/a.tif", "in/ap.tif"));
    report.add(failed("in/b.tif", "not an image OpenCV can read"));
    report.redraw();  // no bar in a log
    report.summary({"in/notes.txt"}, false);

    const std::string text = out.text();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.rfind("done in/a.tif -> in/ap.tif\n"
                         "failed in/b.tif: not an image OpenCV can read\n"
                         "Done: 1, failed: 1, skipped: 1 in ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Failed:\n  in/b.tif: not an image OpenCV can read\n"), std::string::npos);
    EXPECT_NE(text.find("Skipped (not a .jpg, .jpeg, .png, .bmp, .tif or .tiff file):\n"
                        "  in/notes.txt\n"),
              std::string::npos);
    EXPECT_EQ(report.failed(), 1u);
}

TEST(ProgressReport, DrawsABarOnATerminalWithFailuresAboveIt) {
    Captured out;
    ProgressReport report(out.file(), true, 4);
    report.add(done("a.tif", "ap.tif"));
    const std::string after_one = out.text();
    EXPECT_NE(after_one.find("\r[#######-----------------------] 1/4  "), std::string::npos)
        << after_one;
    EXPECT_NE(after_one.find(" MP/s  "), std::string::npos);
    EXPECT_NE(after_one.find(" left"), std::string::npos);
    EXPECT_EQ(after_one.find("done"), std::string::npos);  // the bar counts successes

    report.add(failed("b.tif", "could not write bp.tif"));
    const std::string after_two = out.text().substr(after_one.size());
    EXPECT_EQ(after_two.rfind("\r\x1b[Kfailed b.tif: could not write bp.tif\n\r[", 0), 0u)
        << after_two;

    report.summary({}, true);
    const std::string end = out.text();
    EXPECT_NE(end.find("\r\x1b[KDone: 1, failed: 1, skipped: 0, not processed (interrupted): 2"),
              std::string::npos)
        << end;
}

}  // namespace
}  // namespace nivelux
