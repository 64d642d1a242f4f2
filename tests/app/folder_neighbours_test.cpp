#include "app/folder_neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_folder.h"

namespace nivelux {
namespace {

// The open dialog's order over a folder whose names need natural, case-blind sorting, with files
// the filters leave out.
TEST(NeighbourFile, StepsThroughTheFolderInTheOpenDialogsOrder) {
    TempFolder folder;
    for (const char* name : {"b10.png", "B2.jpg", "b1.tif", "notes.txt", "c.bmp", "a.PNG"}) {
        std::ofstream(folder / name) << "x";
    }
    std::filesystem::create_directory(folder / "d.png");  // a folder, never a photo
    const QStringList filters = {"*.jpg", "*.png", "*.bmp", "*.tif"};

    struct Case {
        const char* current;
        int steps;
        std::optional<std::string> expected;
    };
    // In order: a.PNG, b1.tif, B2.jpg, b10.png, c.bmp.
    const Case cases[] = {
        {"a.PNG", 1, "b1.tif"},
        {"b1.tif", 1, "B2.jpg"},
        {"B2.jpg", 1, "b10.png"},  // 10 after 2
        {"b10.png", 1, "c.bmp"},
        {"c.bmp", 1, std::nullopt},   // the last one
        {"a.PNG", -1, std::nullopt},  // the first one
        {"c.bmp", -1, "b10.png"},
        {"b1.tif", -1, "a.PNG"},
        {"a.PNG", 2, "B2.jpg"},
        {"b3.png", 1, "b10.png"},  // gone since: counted from where it stood
        {"b3.png", -1, "B2.jpg"},
        {"notes.txt", 1, std::nullopt},  // after every photo
        {"notes.txt", -1, "c.bmp"},
    };
    for (const Case& c : cases) {
        const std::optional<std::filesystem::path> found =
            neighbour_file(folder / c.current, c.steps, filters);
        SCOPED_TRACE(std::string(c.current) + " " + std::to_string(c.steps));
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(*found, folder / *c.expected);
        }
    }
}

// Every file either way, nearest first, counted from where the current name stands.
TEST(FilesBeyond, ListsTheFolderEitherWayNearestFirst) {
    TempFolder folder;
    for (const char* name : {"b10.png", "B2.jpg", "b1.tif", "notes.txt", "a.PNG"}) {
        std::ofstream(folder / name) << "x";
    }
    const QStringList filters = {"*.jpg", "*.png", "*.tif"};
    struct Case {
        const char* current;
        int direction;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"b1.tif", 1, {"B2.jpg", "b10.png"}},
        {"b1.tif", -1, {"a.PNG"}},
        {"a.PNG", -1, {}},
        {"b10.png", 1, {}},
        {"b3.png", -1, {"B2.jpg", "b1.tif", "a.PNG"}},  // gone since
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + std::to_string(c.direction));
        std::vector<std::filesystem::path> expected;
        for (const std::string& name : c.expected) {
            expected.push_back(folder / name);
        }
        EXPECT_EQ(files_beyond(folder / c.current, c.direction, filters), expected);
    }
}

// Files no filter matches join the order when `also_listed` takes them, and only such files are
// put to it.
TEST(FilesBeyond, TakesInTheFilesAlsoListedAmongTheMatchedOnes) {
    TempFolder folder;
    for (const char* name : {"a.jpg", "IM2", "IM10", "notes.txt", "b.dcm"}) {
        std::ofstream(folder / name) << "x";
    }
    const QStringList filters = {"*.jpg", "*.dcm"};
    std::vector<std::string> asked;
    const AlsoListed unnamed = [&](const std::filesystem::path& file) {
        asked.push_back(file.filename().string());
        return !file.has_extension();
    };
    const std::vector<std::filesystem::path> expected = {folder / "b.dcm", folder / "IM2",
                                                         folder / "IM10"};
    EXPECT_EQ(files_beyond(folder / "a.jpg", 1, filters, unnamed), expected);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"IM10", "IM2", "notes.txt"}));
    EXPECT_EQ(neighbour_file(folder / "IM10", -2, filters, unnamed), folder / "b.dcm");
}

}  // namespace
}  // namespace nivelux
