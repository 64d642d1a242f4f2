/*
 * Drives the wisdom file through real restorations. A restoration with measured planning leaves
 * plans in state shared by the whole process, and a save then writes them out if anything new was
 * measured. That sharing links the tests: each one restores a size no other test uses, since a
 * repeated size would leave its save nothing to write. Files go into a temporary folder per test,
 * and the tests that change the working folder or the environment put it back before they end.
 */
#include "enhance/fft_wisdom_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enhance/fft_plans.h"
#include "enhance/plan_key.h"
#include "enhance/restoration_workspace.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The workspace dies on return and the image result is dropped; what remains is the planner's
// process-wide knowledge of this size, which a later save picks up.
void restore_with_measured_plans(int rows, int cols) {
    RestorationWorkspace workspace(FftPlanning::measured);
    workspace.restore(cv::Mat(rows, cols, CV_8UC3, cv::Scalar(100, 150, 200)), 0.34, 0.6, 0.04);
}

TEST(FftWisdomFile, KeepsMeasuredPlansInAFileFftwTakesBack) {
    TempFolder folder;
    // Nothing here creates "cache" or "nivelux", so the save has to make the parent folders
    // itself.
    const fs::path path = folder.path() / "cache" / "nivelux" / "fft-wisdom";
    FftWisdomFile file(path);

    restore_with_measured_plans(30, 42);
    ASSERT_TRUE(file.save_if_measured());
    const std::string saved = file_text(path);
    EXPECT_NE(saved.find("fftw_wisdom"), std::string::npos) << saved;
    EXPECT_TRUE(import_fft_wisdom(saved));
    std::vector<std::string> left;  // no temporary file beside it
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"fft-wisdom"});
}

TEST(FftWisdomFile, IsNotWrittenAgainUntilSomethingNewIsMeasured) {
    TempFolder folder;
    const fs::path path = folder.path() / "fft-wisdom";
    FftWisdomFile file(path);
    restore_with_measured_plans(20, 18);
    ASSERT_TRUE(file.save_if_measured());
    // With the file gone, its existence afterwards tells whether the next save wrote. The save
    // goes by what was measured, not by whether the file is there.
    fs::remove(path);

    restore_with_measured_plans(20, 18);  // the same size: the plans are the ones measured
    EXPECT_FALSE(file.save_if_measured());
    EXPECT_FALSE(fs::exists(path));

    // One changed side, 22 rows for 20, is enough to count as newly measured.
    restore_with_measured_plans(22, 18);
    EXPECT_TRUE(file.save_if_measured());
    EXPECT_TRUE(fs::exists(path));
}

// A cache that cannot be used is passed over: the plans are measured again, as with none.
TEST(FftWisdomFile, LoadPassesOverWhatIsNotUsableWisdom) {
    TempFolder folder;
    const fs::path folder_path = folder.path() / "a-folder";
    fs::create_directory(folder_path);
    write_text(folder.path() / "empty", "");
    write_text(folder.path() / "text", "not wisdom at all\n");
    // Carries the same "fftw_wisdom" word as a real save, so finding that word is not enough to
    // accept a file.
    write_text(folder.path() / "other-build",
               "(fftw-3.3.10 fftw_wisdom #x1 #x2 #x3 #x4\n"
               "  (fftw_codelet_n1fv_16_avx 0 #x31bff #x31bff #x0 #x1 #x2 #x3 #x4)\n)\n");
    write_text(folder.path() / "huge", std::string(2 << 20, '('));
    // "missing" is never created, and "a-folder" exists but is a directory.
    for (const char* name : {"missing", "a-folder", "empty", "text", "other-build", "huge"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FftWisdomFile(folder.path() / name).load());
    }
}

TEST(FftWisdomFile, LoadTakesWhatASaveWrote) {
    TempFolder folder;
    const fs::path path = folder.path() / "fft-wisdom";
    restore_with_measured_plans(24, 26);
    ASSERT_TRUE(FftWisdomFile(path).save_if_measured());
    EXPECT_TRUE(FftWisdomFile(path).load());
}

TEST(FftWisdomFile, ASaveThatCannotBeWrittenSaysSoAndLeavesNothing) {
    TempFolder folder;
    // A regular file stands where the parent folder would have to be, so the folder cannot be
    // created.
    write_text(folder.path() / "a-file", "x");
    restore_with_measured_plans(28, 26);
    EXPECT_FALSE(FftWisdomFile(folder.path() / "a-file" / "fft-wisdom").save_if_measured());
    EXPECT_EQ(file_text(folder.path() / "a-file"), "x");
}

// Without a cache folder there is no file: the plans are measured in every run.
TEST(FftWisdomFile, AnEmptyPathIsNeitherReadNorWritten) {
    TempFolder folder;
    const fs::path working = fs::current_path();
    // An empty path could resolve against the working folder, so that is moved to an empty one
    // where a stray file would show.
    fs::current_path(folder.path());
    // Gives the save something to write, so its refusal comes from the path alone.
    restore_with_measured_plans(28, 30);
    FftWisdomFile file{fs::path()};
    EXPECT_FALSE(file.save_if_measured());
    EXPECT_FALSE(file.load());
    // A directory iterator equals the default-constructed one only at its end, so equality here
    // means an empty folder.
    EXPECT_EQ(fs::directory_iterator(folder.path()), fs::directory_iterator());
    fs::current_path(working);
}

// A home folder shared by nodes whose processors differ: each node reads and writes its own file,
// and another node's plans, however good the wisdom, are never loaded here.
TEST(FftWisdomFile, PlansCachedUnderAnotherKeyArePassedOver) {
    TempFolder folder;
    const fs::path cache = folder.path() / "nivelux";
    const fs::path other_node = FftWisdomFile::path_in(cache, "0123456789abcdef");
    const fs::path this_node = FftWisdomFile::path_in(cache, this_machine_plan_key());
    ASSERT_NE(other_node, this_node);

    restore_with_measured_plans(34, 38);
    ASSERT_TRUE(FftWisdomFile(other_node).save_if_measured());
    const std::string other_plans = file_text(other_node);

    FftWisdomFile here(this_node);
    EXPECT_FALSE(here.load());
    // A second size is needed because the plans for 34 x 38 were already saved to the other node's
    // file.
    restore_with_measured_plans(36, 38);
    ASSERT_TRUE(here.save_if_measured());
    EXPECT_TRUE(FftWisdomFile(this_node).load());
    EXPECT_EQ(file_text(other_node), other_plans);
}

TEST(FftWisdomFile, TheDefaultFileIsThisMachines) {
    TempFolder folder;
    const char* set = std::getenv("XDG_CACHE_HOME");
    // Copied because setenv may invalidate the pointer; afterwards `set` is only tested for null,
    // which tells an unset variable from an empty one.
    const std::string before = set ? set : "";
    ASSERT_EQ(setenv("XDG_CACHE_HOME", folder.path().c_str(), 1), 0);
    const fs::path path = FftWisdomFile::default_path();
    set ? setenv("XDG_CACHE_HOME", before.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(path, folder.path() / "nivelux" / ("fft-wisdom-" + this_machine_plan_key()));
}

}  // namespace
}  // namespace nivelux
