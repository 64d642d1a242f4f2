/*
 * Checks the CSV manifest that records what a batch run did with each file, from writing rows to
 * reading them back and deciding what need not be done again. Most tests open a ManifestWriter in
 * an inner block, append results, and look at the file once the writer is gone. Others first put
 * down a manifest as an earlier version or an interrupted run would have left it. What is read
 * back is checked through parse_csv, read_manifest and done_before, and one test reads a journal
 * as well.
 */
#include "batch/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "batch/write_journal.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

TEST(ParseCsv, ReadsQuotedFieldsAndEitherLineBreak) {
    struct Case {
        const char* text;
        Rows rows;
    };
    // A last row without a line break still counts, as in the second case, but not when a quote is
    // open. Within quotes, a doubled quote stands for one, and commas and line breaks are text. A
    // lone comma makes a row of two empty fields, while an empty text makes no row at all.
    const std::vector<Case> cases = {
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\r\n", {{"x, y", "say \"hi\""}}},
        {"\"two\r\nlines\",z\n", {{"two\r\nlines", "z"}}},
        {",\n", {{"", ""}}},
        {"a,\"\"\n", {{"a", ""}}},
        {"a,b\n\"torn", {{"a", "b"}}},  // a quote left open is no row
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_csv(c.text), c.rows) << c.text;
    }
}

// Reads in binary mode so that the "\r\n" row ends are compared exactly as they are on disk.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A finished result with fixed figures, which the expected rows show as "64,48,1.250". The paths
// need not exist, and sent stays unset unless a test fills it in.
FileResult done(const fs::path& source, const fs::path& output) {
    FileResult result;
    result.source = source;
    result.output = output;
    result.status = FileResult::Status::done;
    result.width = 64;
    result.height = 48;
    result.seconds = 1.25;
    return result;
}

class Manifest : public ::testing::Test {
protected:
    // The two runs differ in identifier, start time and version, so an expected row shows which
    // writer wrote it.
    const RunIdentity first_run_{"6f1c2a34-0b7e-4c55-9d2a-1e8f3b9c0a11", "2024-05-17T10:42:03Z",
                                 "1.0"};
    const RunIdentity second_run_{"0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a", "2024-05-18T08:00:00Z",
                                  "1.1"};
    TempFolder temp_;
    // Must stay below temp_: members are initialized in the order they are declared, and this path
    // is built from that folder.
    const fs::path path_ = temp_ / "nivelux-manifest.csv";
};

TEST_F(Manifest, WritesAHeaderOnceAndQuotesWhatNeedsIt) {
    EnhanceSettings settings;
    settings.clahe_clip = 2.0;
    {
        ManifestWriter writer(path_, first_run_);
        writer.append(done("/in/a,\"b\".png", "/out/a,\"b\"c.png"), settings);
    }
    {
        // The second writer finds a file that already has its header, so it adds only its row.
        ManifestWriter writer(path_, second_run_);
        FileResult sent = done("/in/c.dcm", "/out/cp.dcm");
        sent.sent = "association not made: connection refused";
        // The empty last setting leaves the clahe clip unset, which shows as an empty field after
        // "0.07", where the first row has "2.0".
        writer.append(sent, EnhanceSettings{0.3, 0.5, 0.07, {}});
    }
    // Quotes go only around the fields that hold a comma or a quote, and inner quotes are doubled.
    // The first result set no sent text, so its row ends with a comma and an empty last field.
    EXPECT_EQ(file_text(path_),
              "source,output,status,reason,p,q,K,clahe,width,height,seconds,run,started,version,"
              "sent\r\n"
              "\"/in/a,\"\"b\"\".png\",\"/out/a,\"\"b\"\"c.png\",done,,0.34,0.60,0.04,2.0,64,48,"
              "1.250,6f1c2a34-0b7e-4c55-9d2a-1e8f3b9c0a11,2024-05-17T10:42:03Z,1.0,\r\n"
              "/in/c.dcm,/out/cp.dcm,done,,0.30,0.50,0.07,,64,48,1.250,"
              "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a,2024-05-18T08:00:00Z,1.1,"
              "association not made: connection refused\r\n");
    const std::vector<ManifestEntry> entries = read_manifest(path_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sent, "");
    EXPECT_EQ(entries[1].sent, "association not made: connection refused");
}

// The version before this one named the runs but sent nothing: its manifest keeps its fourteen
// columns, and its rows have nothing to send again.
TEST_F(Manifest, AppendsToTheVersionBeforesManifestWithoutASentColumn) {
    const std::string earlier =
        "source,output,status,reason,p,q,K,clahe,width,height,seconds,run,started,version\r\n"
        "/in/a.dcm,/out/ap.dcm,done,,0.34,0.60,0.04,,64,48,1.000,"
        "6f1c2a34-0b7e-4c55-9d2a-1e8f3b9c0a11,2024-05-17T10:42:03Z,1.0\r\n";
    std::ofstream(path_, std::ios::binary) << earlier;
    {
        ManifestWriter writer(path_, second_run_);
        FileResult sent = done("/in/b.dcm", "/out/bp.dcm");
        // This value has no column to go to in a fourteen-column file. The row below ends with the
        // version, and the entry read back has an empty sent.
        sent.sent = "sent";
        writer.append(sent, EnhanceSettings{});
    }
    EXPECT_EQ(file_text(path_),
              earlier +
                  "/in/b.dcm,/out/bp.dcm,done,,0.34,0.60,0.04,,64,48,1.250,"
                  "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a,2024-05-18T08:00:00Z,1.1\r\n");
    const std::vector<ManifestEntry> entries = read_manifest(path_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].status, "done");
    EXPECT_EQ(entries[1].sent, "");
}

struct StatusCase {
    FileResult::Status status;
    const char* word;
};

// Each way a file can end has its own word, free of commas and quotes, so that a reader needs
// no quoting rules to pick them out.
TEST_F(Manifest, NamesEachOutcomeInItsOwnWord) {
    const std::vector<StatusCase> cases = {
        {FileResult::Status::done, "done"},
        {FileResult::Status::failed, "failed"},
        {FileResult::Status::done_earlier, "done earlier"},
        {FileResult::Status::not_an_image, "not an image"},
    };
    {
        ManifestWriter writer(path_, first_run_);
        for (const StatusCase& c : cases) {
            FileResult result = done("/in/a.png", "/out/ap.png");
            result.status = c.status;
            writer.append(result, EnhanceSettings{});
        }
    }
    // One row more than the cases, for the header, which is why row i + 1 belongs to case i. Field
    // 2 is the status.
    const Rows rows = parse_csv(file_text(path_));
    ASSERT_EQ(rows.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i + 1][2], cases[i].word);
    }
}

// Manifests of earlier versions have no run columns: rows appended to one keep to its columns,
// and its rows, "skipped" ones among them, read as they always did.
TEST_F(Manifest, AppendsToAndReadsAnEarlierVersionsManifestInItsOwnColumns) {
    // The output has to exist, since done_before leaves out rows whose output is gone.
    const fs::path kept = temp_ / "ap.png";
    std::ofstream(kept) << "x";
    // Eleven columns, ending with the seconds. The "skipped" row has empty fields for clahe, width
    // and height, and must still be read as a row.
    const std::string earlier =
        "source,output,status,reason,p,q,K,clahe,width,height,seconds\r\n"
        "/in/a.png," +
        kept.string() +
        ",done,,0.34,0.60,0.04,,64,48,1.000\r\n"
        "/in/b.png," +
        kept.string() + ",skipped,done by an earlier run as " + kept.string() +
        ",0.34,0.60,0.04,,,,0.000\r\n";
    std::ofstream(path_, std::ios::binary) << earlier;
    {
        ManifestWriter writer(path_, second_run_);
        writer.append(done("/in/c.png", kept), EnhanceSettings{});
    }
    EXPECT_EQ(file_text(path_),
              earlier + "/in/c.png," + kept.string() + ",done,,0.34,0.60,0.04,,64,48,1.250\r\n");
    const std::vector<ManifestEntry> entries = read_manifest(path_);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].status, "skipped");
    // The output of b exists and its settings match, so it is the status "skipped" that keeps it
    // out. The row just appended for c counts although it carries no run columns.
    EXPECT_EQ(done_before({path_}, EnhanceSettings{}),
              (std::map<fs::path, fs::path>{{"/in/a.png", kept}, {"/in/c.png", kept}}));
}

// A run cut off mid-row leaves a torn row; the next run's rows must not be swallowed by it.
TEST_F(Manifest, DropsATornLastRowBeforeAppending) {
    // The last row stops inside an open quote, so text written straight after it would be read as
    // more of that quoted field. The row for b is therefore expected to be gone, with a and c
    // left.
    std::ofstream(path_, std::ios::binary)
        << "source,output,status,reason,p,q,K,clahe,width,height,seconds\r\n"
           "/in/a.png,/out/ap.png,done,,0.34,0.60,0.04,,64,48,1.000\r\n"
           "\"/in/b,";
    {
        ManifestWriter writer(path_, first_run_);
        writer.append(done("/in/c.png", "/out/cp.png"), EnhanceSettings{});
    }
    const std::vector<ManifestEntry> entries = read_manifest(path_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "/in/a.png");
    EXPECT_EQ(entries[1].source, "/in/c.png");
    EXPECT_EQ(entries[1].output, "/out/cp.png");
    EXPECT_EQ(entries[1].status, "done");
}

TEST_F(Manifest, FindsWhatWasDoneWithTheSameSettingsAndStillExists) {
    const fs::path kept = temp_ / "ap.png";
    const fs::path gone = temp_ / "bp.png";
    std::ofstream(kept) << "x";
    EnhanceSettings other;
    other.p = 0.36;
    {
        ManifestWriter writer(path_, first_run_);
        writer.append(done("/in/a.png", kept), EnhanceSettings{});
        writer.append(done("/in/b.png", gone), EnhanceSettings{});
        writer.append(done("/in/c.png", kept), other);
        FileResult failed = done("/in/d.png", kept);
        failed.status = FileResult::Status::failed;
        writer.append(failed, EnhanceSettings{});
    }
    EXPECT_EQ(done_before({path_}, EnhanceSettings{}),
              (std::map<fs::path, fs::path>{{"/in/a.png", kept}}));
    // Asking with the other settings turns the answer round: c is found and a is not.
    EXPECT_EQ(done_before({path_}, other), (std::map<fs::path, fs::path>{{"/in/c.png", kept}}));
    // A manifest that does not exist counts as one without rows, not as an error.
    EXPECT_TRUE(done_before({temp_ / "missing.csv"}, EnhanceSettings{}).empty());
}

// For a time this version wrote its numbers with the decimal separator of the process's locale
// ("0,30" under es_ES): such rows, in a manifest or a journal, still name the settings they were
// made with, and are read as the C locale's numbers they stand for.
TEST_F(Manifest, ReadsRowsWrittenWithDecimalCommas) {
    // Only p and the clip are set; the default q and K already match the 0,60 and 0,04 in the row.
    EnhanceSettings settings;
    settings.p = 0.30;
    settings.clahe_clip = 1.5;
    // A decimal comma is also the field separator, so each such number stands in quotes: "0,30" is
    // one field and not two.
    const std::string row = "/in/a.jpg," + (temp_ / "ac.jpg").string() +
                            ",done,,\"0,30\",\"0,60\",\"0,04\",\"1,5\",32,24,\"0,250\"";
    std::ofstream(path_, std::ios::binary)
        << "source,output,status,reason,p,q,K,clahe,width,height,seconds\r\n"
        << row << "\r\n";
    const fs::path journal = journal_path_of(path_);
    // The journal takes the same row with one more column, the digest, so both readers are tried
    // on the same numbers.
    std::ofstream(journal, std::ios::binary)
        << "source,output,status,reason,p,q,K,clahe,width,height,seconds,sha256\r\n"
        << row << ",ab12\r\n";

    const std::vector<ManifestEntry> entries = read_manifest(path_);
    ASSERT_EQ(entries.size(), 1u);
    // The key is p, q, K and the clip, each followed by a comma and written with decimal points.
    // It has to equal settings_key for the same settings, or work recorded in such rows would not
    // be recognized as done.
    EXPECT_EQ(entries[0].settings, "0.30,0.60,0.04,1.5,");
    EXPECT_EQ(entries[0].settings, settings_key(settings));
    const std::vector<JournalEntry> journaled = read_journal(journal);
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_EQ(journaled[0].settings, "0.30,0.60,0.04,1.5,");
    EXPECT_EQ(journaled[0].result.seconds, 0.25);
    EXPECT_EQ(journaled[0].result.width, 32);
}

// A single shard gets the plain name, and otherwise both the index and the count are in it. The
// check accepts a whole path, as "/out/..." shows, but the file's name must begin with
// "nivelux-manifest" and end in ".csv": "my-nivelux-manifest.csv" and the ".txt" file are refused.
TEST(ManifestNames, GiveEachShardItsOwnFile) {
    EXPECT_EQ(default_manifest_name(0, 1), "nivelux-manifest.csv");
    EXPECT_EQ(default_manifest_name(2, 4), "nivelux-manifest-shard-2-of-4.csv");
    for (const char* name : {"nivelux-manifest.csv", "nivelux-manifest-shard-0-of-3.csv",
                             "/out/nivelux-manifest-shard-2-of-4.csv"}) {
        EXPECT_TRUE(is_manifest_name(name)) << name;
    }
    for (const char* name : {"manifest.csv", "nivelux-manifest.txt", "my-nivelux-manifest.csv"}) {
        EXPECT_FALSE(is_manifest_name(name)) << name;
    }
}

}  // namespace
}  // namespace nivelux
