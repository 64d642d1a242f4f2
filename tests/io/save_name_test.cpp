/*
 * Checks how a file name splits into stem and extension, and how a free name for a new file is
 * then built as stem, suffix, optional counter and extension. The split cases are pure string
 * work. The proposal cases run against a real temporary folder: each puts entries there first,
 * then compares the returned name, so what counts as taken is decided by the file system.
 */
#include "io/save_name.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nivelux {
namespace {

namespace fs = std::filesystem;

struct SplitCase {
    std::string name;
    std::string stem;
    std::string extension;
};

// Leading dots belong to the stem, so "..fundus" has no extension while ".fundus.png" splits at
// its second dot. In each case stem and extension joined give the name back.
TEST(SplitFileName, SplitsAtTheLastDotWithSomethingBeforeIt) {
    const std::vector<SplitCase> cases = {
        {"fundus.tif", "fundus", ".tif"},
        {"a.b.jpg", "a.b", ".jpg"},
        {"fundus", "fundus", ""},
        {".fundus", ".fundus", ""},
        {"..fundus", "..fundus", ""},
        {".fundus.png", ".fundus", ".png"},
        {"fundus.", "fundus", "."},
        {"a..", "a.", "."},
        {".", ".", ""},
        {"..", "..", ""},
        {"...", "...", ""},
        {"Fundus.JPEG", "Fundus", ".JPEG"},
        {"", "", ""},
    };
    for (const SplitCase& c : cases) {
        const NameParts parts = split_file_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
    }
}

class ProposeSaveName : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the file is on disk before a
    // proposal is asked for.
    void add_file(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
    void add_folder(const std::string& name) { fs::create_directory(folder_ / name); }

    TempFolder temp_;
    // Declared after temp_ because members are initialised in declaration order and this one
    // refers to its path.
    const fs::path& folder_ = temp_.path();
};

TEST_F(ProposeSaveName, EmptyFolderTakesTheNameWithoutCounter) {
    EXPECT_EQ(propose_save_name(folder_, "fundus.tif", "p"), "fundusp.tif");
    EXPECT_EQ(propose_save_name(folder_, "fundus.tif", "c"), "fundusc.tif");
    EXPECT_EQ(propose_save_name(folder_, "a.b.jpg", "p"), "a.bp.jpg");
    EXPECT_EQ(propose_save_name(folder_, "fundus", "p"), "fundusp");
    EXPECT_EQ(propose_save_name(folder_, ".fundus", "p"), ".fundusp");
    EXPECT_EQ(propose_save_name(folder_, "fundus.", "c"), "fundusc.");
}

TEST_F(ProposeSaveName, CountsPastTakenNames) {
    add_file("fundusp.tif");
    add_file("fundusp1.tif");
    add_file("fundusp3.tif");
    // The lowest free counter wins, not the one after the highest: no counter and 1 are taken, so
    // the gap at 2 is used although 3 exists.
    EXPECT_EQ(propose_save_name(folder_, "fundus.tif", "p"), "fundusp2.tif");
    // Taken "p" names do not affect the "c" proposal, nor another extension.
    EXPECT_EQ(propose_save_name(folder_, "fundus.tif", "c"), "fundusc.tif");
    EXPECT_EQ(propose_save_name(folder_, "fundus.png", "p"), "fundusp.png");
}

TEST_F(ProposeSaveName, FoldersAndOtherEntriesCountAsTaken) {
    add_folder("fundusp.tif");
    add_file("fundusp1.tif");
    // A check that follows links would report this name as free, since the target doesn't exist.
    fs::create_symlink(folder_ / "missing", folder_ / "fundusp2.tif");  // a dangling link
    EXPECT_EQ(propose_save_name(folder_, "fundus.tif", "p"), "fundusp3.tif");
}

TEST_F(ProposeSaveName, NamesWithoutExtensionCountToo) {
    add_file("fundusp");
    add_folder("fundusp1");
    EXPECT_EQ(propose_save_name(folder_, "fundus", "p"), "fundusp2");
}

TEST_F(ProposeSaveName, TheSourceItselfDoesNotBlockTheProposal) {
    add_file("fundus.tif");
    EXPECT_EQ(propose_save_name(folder_, "fundus.tif", "p"), "fundusp.tif");
}

// A name that carries a folder, or a NUL byte, still proposes an entry right inside the folder;
// before, "../fundus.png" proposed "../fundusp.png", and a leading NUL never ended the count.
TEST_F(ProposeSaveName, NeverLeadsOutOfTheFolder) {
    const struct {
        // The NUL cases give their length because construction from a plain literal would stop at
        // the first NUL. The 11 characters are 6 for "fundus", the NUL and 4 for ".png"; the
        // proposal ends at the NUL, so the extension goes too. "photos/" has no last component,
        // which leaves the suffix alone.
        std::string source;
        std::string proposal;
    } cases[] = {
        {"../fundus.png", "fundusp.png"},
        {"/etc/fundus.png", "fundusp.png"},
        {"photos/../../fundus.png", "fundusp.png"},
        {"..", "..p"},
        {"photos/", "p"},
        {std::string("fundus\0.png", 11), "fundusp"},
        {std::string("\0\0\0", 3), "p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(propose_save_name(folder_, c.source, "p"), c.proposal) << c.source;
    }
}

}  // namespace
}  // namespace nivelux
