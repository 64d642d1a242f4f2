// The window's command line, read without any window or application object.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/command_line.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using Action = WindowCommandLine::Action;

// One row of the table below. The first argument is the program's own name, as in argv, so
// {"nivelux"} alone asks for no file.
struct Case {
    const char* name;
    QStringList arguments;
    Action action;
    std::optional<fs::path> file;
    std::string text;  // what the printed text or the refusal must contain
};

TEST(WindowCommandLine, ReadsAtMostOneFileAndTheUsualOptions) {
    // Relative names are expected to come back joined to the working directory, so the expected
    // paths are built from it at run time: "eyes/left.tif" must become here / "eyes/left.tif".
    const fs::path here = fs::current_path();
    const Case cases[] = {
        {"nothing", {"nivelux"}, Action::run, std::nullopt, ""},
        {"absolute file",
         {"nivelux", "/photos/fundus 1.jpg"},
         Action::run,
         "/photos/fundus 1.jpg",
         ""},
        // The folder the open dialog remembers must be a real one.
        {"bare name", {"nivelux", "fundus.png"}, Action::run, here / "fundus.png", ""},
        {"relative", {"nivelux", "eyes/left.tif"}, Action::run, here / "eyes/left.tif", ""},
        {"file after --", {"nivelux", "--", "-odd.bmp"}, Action::run, here / "-odd.bmp", ""},
        {"help",
         {"nivelux", "--help"},
         Action::print_and_exit,
         std::nullopt,
         "Usage: nivelux [options] [FILE]\n"},
        {"short help",
         {"nivelux", "-h"},
         Action::print_and_exit,
         std::nullopt,
         "Usage: nivelux [options] [FILE]\n"},
        {"help beside a file",
         {"nivelux", "fundus.png", "--help"},
         Action::print_and_exit,
         std::nullopt,
         "Usage: nivelux [options] [FILE]\n"},
        {"help from a folder",
         {"/opt/x/bin/nivelux", "--help"},
         Action::print_and_exit,
         std::nullopt,
         "Usage: nivelux [options] [FILE]\n"},
        {"version",
         {"nivelux", "--version"},
         Action::print_and_exit,
         std::nullopt,
         "nivelux 7.3\n"},
        {"short version", {"nivelux", "-v"}, Action::print_and_exit, std::nullopt, "nivelux 7.3\n"},
        {"unknown option",
         {"nivelux", "--sharpen", "fundus.png"},
         Action::refuse,
         std::nullopt,
         "sharpen"},
        {"two files",
         {"nivelux", "a.jpg", "b.jpg"},
         Action::refuse,
         std::nullopt,
         "one FILE at most, not 2"},
        {"empty name", {"nivelux", ""}, Action::refuse, std::nullopt, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The version is passed in, so the expected "nivelux 7.3" does not depend on the version
        // being built.
        const WindowCommandLine line = parse_window_command_line(c.arguments, "7.3");
        EXPECT_EQ(line.action, c.action);
        // A row with nullopt requires that no file is reported, even where one was named, as in
        // "fundus.png --help".
        EXPECT_EQ(line.file, c.file);
        // An empty expected text is found at position 0 of any string, so the rows that run the
        // window check nothing about the text.
        EXPECT_NE(line.text.find(c.text), std::string::npos) << line.text;
    }
}

TEST(WindowCommandLine, HelpBeginsWithTheUsageAndListsEveryOption) {
    const std::string help = parse_window_command_line({"nivelux", "--help"}, "7.3").text;
    // Searching backwards from position 0 can only match at the very start, so 0 means the help
    // opens with the usage line; a line printed before it would give npos.
    EXPECT_EQ(help.rfind("Usage: nivelux [options] [FILE]\n", 0), 0u) << help;
    for (const char* text : {"-h, --help", "-v, --version", "FILE", "Upload"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
    // Qt's own options are not known to this reading, so it does not offer their help.
    EXPECT_EQ(help.find("--help-all"), std::string::npos) << help;
}

TEST(WindowCommandLine, VersionIsTheProgramsNameAndVersionAlone) {
    // Compared whole rather than searched, so an extra line or a lost final newline fails here.
    EXPECT_EQ(parse_window_command_line({"nivelux", "--version"}, "7.3").text, "nivelux 7.3\n");
}

}  // namespace
}  // namespace nivelux
