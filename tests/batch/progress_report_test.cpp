/*
 * Checks the text users see while a batch runs: durations, the progress bar, one line per settled
 * file and the closing summary. The report tests give ProgressReport in-memory streams, add
 * hand-made results, and compare the captured text. format_duration and bar_line are called
 * directly with plain numbers, so their results are compared exactly. A live report measures real
 * time, so its rate, time left and elapsed time are matched only by the fixed text around them.
 */
#include "batch/progress_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nivelux {
namespace {

// Seconds are rounded before being split, so 59.6 carries into 1:00. An hours field appears from
// 3600 on, and a negative duration reads as zero.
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
    // The stream keeps the addresses of data_ and size_ and updates them on a flush or close.
    Captured() : file_(open_memstream(&data_, &size_)) {}
    // Closing comes first because it can still write to the buffer; the buffer then belongs to the
    // caller, who must free it.
    ~Captured() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // Without the flush, data_ and size_ may lag behind what was written. The text is returned
        // as a copy because later writes may move the buffer.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    // Declared before file_, so that both are initialized before open_memstream receives their
    // addresses.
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

TEST(ProgressReport, WritesOneLinePerFileOnResultsAndASummaryOnProgress) {
    Captured results;
    Captured progress;
    ProgressReport report(results.file(), progress.file(), false, 3);
    FileResult earlier = done("in/c.tif", "out/cp.tif");
    earlier.status = FileResult::Status::done_earlier;
    earlier.reason = "done by an earlier run as out/cp.tif";
    report.add(earlier);
    report.add(done("in/a.tif", "in/ap.tif"));
    report.add(failed("in/b.tif", "not an image OpenCV can read"));
    report.redraw();  // no bar in a log
    report.summary({{"in/notes.txt"}, 2, 1}, false);

    EXPECT_EQ(results.text(),
              "skipped in/c.tif: done by an earlier run as out/cp.tif\n"
              "done in/a.tif -> in/ap.tif\n"
              "failed in/b.tif: not an image OpenCV can read\n");
    const std::string text = progress.text();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Searching backwards from position 0 makes this a prefix test. The 4 skipped are the earlier
    // output, the two passed-over pictures and notes.txt.
    EXPECT_EQ(text.rfind("Done: 1, failed: 1, skipped: 4 in ", 0), 0u) << text;
    EXPECT_NE(text.find("Failed:\n  in/b.tif: not an image OpenCV can read\n"), std::string::npos);
    EXPECT_NE(text.find("Skipped, done by an earlier run with the same settings: 1\n"
                        "Passed over 2 pictures saved by Nivelux\n"
                        "Skipped (not a .jpg, .jpeg, .png, .bmp, .tif, .tiff or DICOM file):\n"
                        "  in/notes.txt\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(report.failed(), 1u);
}

// Standard output and standard error on one terminal: the bar is cleared before each result.
TEST(ProgressReport, DrawsABarOnATerminalAndClearsItForEachResult) {
    Captured out;
    ProgressReport report(out.file(), out.file(), true, 4, [] { return 80; });
    report.add(done("a.tif", "ap.tif"));
    const std::string after_one = out.text();
    // One of 4 files fills 7 of the 30 cells: 7.5 is cut down, not rounded.
    EXPECT_EQ(after_one.rfind("done a.tif -> ap.tif\n\r[#######-----------------------] 1/4  ", 0),
              0u)
        << after_one;
    EXPECT_NE(after_one.find(" MP/s  "), std::string::npos);
    EXPECT_NE(after_one.find(" left"), std::string::npos);

    report.add(failed("b.tif", "could not write bp.tif"));
    // Keeps only what the second add wrote, which must begin by erasing the bar left by the first.
    const std::string after_two = out.text().substr(after_one.size());
    EXPECT_EQ(after_two.rfind("\r\x1b[Kfailed b.tif: could not write bp.tif\n\r[", 0), 0u)
        << after_two;

    // Two of the 4 files were settled, so an interrupted summary counts the other 2 as not
    // processed.
    report.summary({}, true);
    const std::string end = out.text();
    EXPECT_NE(end.find("\r\x1b[KDone: 1, failed: 1, skipped: 0, not processed (interrupted): 2"),
              std::string::npos)
        << end;
}

// Each redraw asks the width anew, so the bar follows a resized terminal.
TEST(ProgressReport, FitsTheBarToTheTerminalAsItIsNow) {
    Captured out;
    int columns = 80;
    ProgressReport report(out.file(), out.file(), true, 10, [&] { return columns; });
    report.add(done("a.tif", "ap.tif"));
    for (const int width : {60, 24, 12, 80}) {
        columns = width;
        const std::size_t before = out.text().size();
        report.redraw();
        const std::string drawn = out.text().substr(before);
        ASSERT_EQ(drawn.rfind("\r", 0), 0u);
        // Drops the leading carriage return and the closing three-byte erase sequence, which take
        // no columns.
        const std::string line = drawn.substr(1, drawn.size() - 1 - std::string("\x1b[K").size());
        // Strictly less: a line filling the last column could wrap, and a carriage return would
        // then not reach its start.
        EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << line;
        EXPECT_NE(line.find("1/10"), std::string::npos) << line;
    }
}

TEST(BarLine, FitsTheWidthAndShowsARateOnlyOnceAFileIsDone) {
    struct Case {
        std::size_t settled, total, done;
        double megapixels, seconds;
        int width;
        const char* line;
    };
    // One column stays free: at width 40 the count, rate and time take 24 characters, and a space,
    // two brackets and 12 cells bring the line to 39. At width 20 dropping the rate makes room for
    // a bar again. At width 4 three characters remain, so 2/400 is cut to 2/4. Time left uses
    // finished files for the pace and unsettled ones for the remainder: with 3 of 4 settled, one
    // file at 1.5 s rounds to 0:02.
    for (const Case& c : {
             // The first file still running, or only unreadable files counted: no rate yet.
             Case{0, 4, 0, 0, 5, 80, "[------------------------------] 0/4"},
             Case{2, 4, 0, 0, 5, 80, "[###############---------------] 2/4"},
             // 2 files, 6 MP, in 3 s: 2.0 MP/s, 1.5 s a file, 2 to go.
             Case{2, 4, 2, 6, 3, 80, "[###############---------------] 2/4  2.0 MP/s  0:03 left"},
             Case{3, 4, 2, 6, 3, 80, "[######################--------] 3/4  2.0 MP/s  0:02 left"},
             // Narrower: the bar shrinks, then goes, then the rate, then the count is cut.
             Case{2, 4, 2, 6, 3, 40, "[######------] 2/4  2.0 MP/s  0:03 left"},
             Case{2, 4, 2, 6, 3, 30, "2/4  2.0 MP/s  0:03 left"},
             Case{2, 4, 2, 6, 3, 20, "[######-------] 2/4"},
             Case{2, 4, 2, 6, 3, 8, "2/4"},
             Case{2, 400, 2, 6, 3, 4, "2/4"},
             Case{0, 0, 0, 0, 0, 1, ""},
         }) {
        EXPECT_EQ(bar_line(c.settled, c.total, c.done, c.megapixels, c.seconds, c.width), c.line)
            << c.width << " " << c.settled << "/" << c.total;
    }
}

}  // namespace
}  // namespace nivelux
