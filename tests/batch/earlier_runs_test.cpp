/*
 * Checks where a batch run puts its manifest, which earlier manifests it resumes from, and which
 * sources it then leaves out as already done. The path tests fill a BatchOptions and compare the
 * paths that come back. The later tests start from recorded outputs, built by hand or read from
 * manifests on disk, and pass them to leave_out_done. That returns the files still to do and sorts
 * the others into the lists of a DoneBefore. Tests that need files on disk share a fixture, which
 * gtest builds anew for each test.
 */
#include "batch/earlier_runs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "batch/manifest.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// A folder "in" holding "a.png", and an empty "out"; paths in cases are relative to the temporary
// folder, "" for none.
class EarlierRuns : public ::testing::Test {
protected:
    // Real entries are made because the cases name both a folder ("in") and a file in it
    // ("in/a.png") and expect the same manifest folder for both. The unnamed stream closes at the
    // end of its statement, so the file is complete before a test body starts.
    EarlierRuns() {
        fs::create_directories(temp_ / "in");
        fs::create_directories(temp_ / "out");
        std::ofstream(temp_ / "in" / "a.png") << "a";
    }

    fs::path at(const std::string& relative) const { return temp_ / relative; }

    TempFolder temp_;
};

TEST_F(EarlierRuns, PutTheManifestInTheOutputFolderOrBesideTheFirstInput) {
    struct Case {
        std::vector<std::string> inputs;
        std::string output_dir;
        std::string manifest;
        std::optional<Shard> shard;
        std::string expected;
    };
    // A named manifest wins over the output folder and the shard, and the output folder wins over
    // the inputs. Without either, only the first input counts: {"out", "in/a.png"} gives "out",
    // and the reverse order gives "in". "elsewhere" and "records" are never created, so the
    // expected path does not depend on its folder existing. Shard{0, 1} is the whole batch and
    // keeps the plain name.
    const std::vector<Case> cases = {
        {{"in"}, "", "", std::nullopt, "in/nivelux-manifest.csv"},
        {{"in/a.png", "out"}, "", "", std::nullopt, "in/nivelux-manifest.csv"},
        {{"out", "in/a.png"}, "", "", std::nullopt, "out/nivelux-manifest.csv"},
        {{"in"}, "out", "", std::nullopt, "out/nivelux-manifest.csv"},
        {{"in/a.png"}, "elsewhere", "", std::nullopt, "elsewhere/nivelux-manifest.csv"},
        {{"in"}, "out", "records/run.csv", Shard{1, 3}, "records/run.csv"},
        {{"in"}, "", "", Shard{1, 3}, "in/nivelux-manifest-shard-1-of-3.csv"},
        {{"in"}, "out", "", Shard{0, 2}, "out/nivelux-manifest-shard-0-of-2.csv"},
        {{"in"}, "", "", Shard{0, 1}, "in/nivelux-manifest.csv"},
    };
    for (const Case& c : cases) {
        BatchOptions options;
        for (const std::string& input : c.inputs) {
            options.inputs.push_back(at(input));
        }
        // An empty name must leave the option untouched, since joining it to the temporary folder
        // would still give a path that is not empty.
        if (!c.output_dir.empty()) {
            options.output_dir = at(c.output_dir);
        }
        if (!c.manifest.empty()) {
            options.manifest = at(c.manifest);
        }
        options.shard = c.shard;
        EXPECT_EQ(manifest_file(options), at(c.expected)) << c.expected;
    }
}

// A file named by itself, in the folder the program was started in.
TEST(ManifestOfABareFileName, GoesInTheCurrentFolder) {
    BatchOptions options;
    options.inputs = {"a.png"};
    // Paths compare element by element, without looking at the disk, so the leading "." is part of
    // what is expected: a plain "nivelux-manifest.csv" would not be equal.
    EXPECT_EQ(manifest_file(options), fs::path("./nivelux-manifest.csv"));
}

// Every shard's manifest in the folder is read, whatever the settings they were made with; other
// CSV files and the manifests of other folders are not. The run's own is read even before it
// exists.
TEST_F(EarlierRuns, ResumeFromEveryShardsManifestAndTheirOwn) {
    for (const char* name :
         {"out/nivelux-manifest.csv", "out/nivelux-manifest-shard-0-of-2.csv",
          "out/nivelux-manifest-shard-1-of-2.csv", "out/other.csv", "in/nivelux-manifest.csv"}) {
        // The files get no rows, because this test looks only at which paths are chosen and not at
        // what they record.
        std::ofstream(at(name)) << "source\n";
    }
    struct Case {
        const char* manifest;  // "" for the default
        std::set<std::string> expected;
    };
    // By default the run's own manifest is one of the three in "out". With "records/run.csv" it is
    // a fourth, expected although neither that file nor its folder is ever made.
    const std::vector<Case> cases = {
        {"",
         {"out/nivelux-manifest.csv", "out/nivelux-manifest-shard-0-of-2.csv",
          "out/nivelux-manifest-shard-1-of-2.csv"}},
        {"records/run.csv",
         {"out/nivelux-manifest.csv", "out/nivelux-manifest-shard-0-of-2.csv",
          "out/nivelux-manifest-shard-1-of-2.csv", "records/run.csv"}},
    };
    for (const Case& c : cases) {
        BatchOptions options;
        options.inputs = {at("in")};
        options.output_dir = at("out");
        if (*c.manifest != '\0') {
            options.manifest = at(c.manifest);
        }
        std::set<fs::path> expected;
        for (const std::string& name : c.expected) {
            expected.insert(at(name));
        }
        const std::vector<fs::path> found = manifests_to_resume(options);
        // Both sides are sets, so the order in which the manifests are found does not matter here.
        EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), expected) << c.manifest;
    }
}

// Sources are matched by their absolute form, as manifests record them, while the results keep
// the path the source was found by.
TEST(LeaveOutDone, SkipsListedFilesAdoptsUnlistedOutputsAndKeepsTheRest) {
    enum class Record { none, listed, unlisted };
    struct Case {
        const char* source;
        Record record;
    };
    // The fourth source takes a detour through ".." so that its spelling differs from the path it
    // is recorded under. None of these files is created.
    const std::vector<Case> cases = {
        {"shots/a.png", Record::listed},   {"shots/b.png", Record::none},
        {"shots/c.png", Record::unlisted}, {"shots/../shots/d.png", Record::listed},
        {"shots/e.png", Record::none},
    };
    const fs::path here = fs::current_path();
    std::vector<SourceFile> files;
    RecordedOutputs recorded;
    for (const Case& c : cases) {
        files.push_back(SourceFile{c.source, "", "planned.png"});
        // The key is absolute and normalized: "shots/../shots/d.png" is recorded as "shots/d.png"
        // under the current folder, with "done-d.png" beside it as its output.
        const fs::path source = here / fs::path(c.source).lexically_normal();
        const fs::path output = source.parent_path() / ("done-" + source.filename().string());
        if (c.record == Record::listed) {
            recorded.listed[source] = output;
        } else if (c.record == Record::unlisted) {
            FileResult journaled;
            journaled.source = source;
            journaled.status = FileResult::Status::done;
            journaled.output = output;
            // A width that nothing else here sets, so finding 7 in the adopted result shows that
            // the journaled fields were carried over and not filled in afresh.
            journaled.width = 7;
            recorded.unlisted[source] = journaled;
        }
    }

    DoneBefore done;
    // With sending off, the five files split three ways: b and e are left to do, a and d are
    // skipped, and c is adopted.
    const std::vector<SourceFile> left = leave_out_done(files, recorded, false, done);

    // The size checks are assertions, which end the test, because the lines after them index into
    // the vectors.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].path, "shots/b.png");
    EXPECT_EQ(left[1].path, "shots/e.png");
    EXPECT_EQ(left[0].output, "planned.png");
    ASSERT_EQ(done.skipped.size(), 2u);
    const std::vector<std::pair<fs::path, fs::path>> skipped = {
        {"shots/a.png", here / "shots/done-a.png"},
        {"shots/../shots/d.png", here / "shots/done-d.png"}};
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        const FileResult& result = done.skipped[i];
        EXPECT_EQ(result.source, skipped[i].first);
        EXPECT_EQ(result.status, FileResult::Status::done_earlier);
        EXPECT_EQ(result.output, skipped[i].second);
        EXPECT_EQ(result.reason, "done by an earlier run as " + skipped[i].second.string());
    }
    ASSERT_EQ(done.adopted.size(), 1u);
    // The journaled source was absolute, so the result's source has been put back to the path the
    // file was found by.
    EXPECT_EQ(done.adopted[0].source, "shots/c.png");
    EXPECT_EQ(done.adopted[0].status, FileResult::Status::done);
    EXPECT_EQ(done.adopted[0].output, here / "shots/done-c.png");
    EXPECT_EQ(done.adopted[0].width, 7);
}

// Outputs whose send failed are sent again by a resumed run that sends, whichever manifest (or
// shard) recorded the attempts, until one row says the archive took it; rows that tried no send,
// and the rows of the version before, which sent nothing, give nothing to send.
TEST_F(EarlierRuns, SendAgainOnlyWhatNoRowSaysWasSent) {
    const std::string header =
        "source,output,status,reason,p,q,K,clahe,width,height,seconds,run,started,version";
    const std::string run = ",6f1c2a34-0b7e-4c55-9d2a-1e8f3b9c0a11,2024-05-17T10:42:03Z,1.0";
    // Builds one row of fifteen fields without quoting, so the texts passed as sent must hold no
    // comma. The empty fields are the reason and the clahe clip; 0.34, 0.60 and 0.04 are what
    // default settings are written as, and default settings are asked for below.
    const auto row = [&](const char* name, const char* status, const char* sent) {
        return at("in/" + std::string(name) + ".dcm").string() + "," +
               at("out/" + std::string(name) + "p.dcm").string() + "," + status +
               ",,0.34,0.60,0.04,,32,24,0.500" + run + "," + sent + "\r\n";
    };
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        std::ofstream(at("in/" + std::string(name) + ".dcm")) << "source";
        std::ofstream(at("out/" + std::string(name) + "p.dcm")) << "output";
    }
    // Here a failed once, b failed once, c tried no send, and d failed twice, the second time in a
    // "done earlier" row.
    std::ofstream(at("out/nivelux-manifest-shard-0-of-2.csv"), std::ios::binary)
        << header << ",sent\r\n"
        << row("a", "done", "association not made: connection refused")
        << row("b", "done", "association not made: connection refused") << row("c", "done", "")
        << row("d", "done", "the archive answered status 0xA700")
        << row("d", "done earlier", "association not made: no answer within 30 s");
    // The send of b succeeded in the other shard's run, which settles its failure in the first
    // manifest.
    std::ofstream(at("out/nivelux-manifest-shard-1-of-2.csv"), std::ios::binary)
        << header << ",sent\r\n"
        << row("b", "done earlier", "sent");
    // This manifest has no sent column, so its row for e ends with the version.
    std::ofstream(at("out/nivelux-manifest.csv"), std::ios::binary)
        << header << "\r\n"
        << at("in/e.dcm").string() << "," << at("out/ep.dcm").string()
        << ",done,,0.34,0.60,0.04,,32,24,0.500" << run << "\r\n";
    const std::vector<fs::path> manifests = manifests_in(at("out"));

    const RecordedOutputs recorded = recorded_outputs(manifests, EnhanceSettings{});

    // Only a and d remain. The two failures of d name one output, so it is there once.
    EXPECT_EQ(recorded.unsent, (std::set<fs::path>{at("out/ap.dcm"), at("out/dp.dcm")}));
    std::vector<SourceFile> files;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        files.push_back(SourceFile{at("in/" + std::string(name) + ".dcm"), "", "planned.dcm"});
    }
    // All five files are done, so none is left either way. Without sending, all five are skipped;
    // with it, a and d move to unsent and three stay skipped.
    for (const bool sending : {false, true}) {
        DoneBefore done;
        EXPECT_TRUE(leave_out_done(files, recorded, sending, done).empty());
        std::set<fs::path> unsent;
        for (const FileResult& result : done.unsent) {
            EXPECT_EQ(result.status, FileResult::Status::done_earlier);
            unsent.insert(result.output);
        }
        EXPECT_EQ(unsent, sending ? recorded.unsent : std::set<fs::path>{}) << sending;
        // The sum shows that a file to be sent again is not counted as skipped too: 5 + 0 without
        // sending, 3 + 2 with it.
        EXPECT_EQ(done.skipped.size() + done.unsent.size(), files.size()) << sending;
    }
}

}  // namespace
}  // namespace nivelux
