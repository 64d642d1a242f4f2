#include "system/same_file.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Every way a save's target can name the open photo's file, and names that only look alike.
TEST(SameFile, ToldByDeviceAndInodeWhateverTheName) {
    TempFolder folder;
    const fs::path photo = folder / "IMG_4711.JPG";
    std::ofstream(photo) << "photo";
    std::ofstream(folder / "copy.JPG") << "photo";
    fs::create_directory(folder / "day");
    fs::create_symlink(photo, folder / "link.JPG");
    fs::create_hard_link(photo, folder / "day" / "hard.JPG");
    fs::create_directory_symlink(folder.path(), folder / "alias");

    struct Case {
        fs::path target;
        bool same;
    };
    const Case cases[] = {
        {photo, true},
        {folder / "day" / ".." / "IMG_4711.JPG", true},
        {folder / "alias" / "IMG_4711.JPG", true},
        {folder / "link.JPG", true},
        {folder / "day" / "hard.JPG", true},
        {folder / "copy.JPG", false},              // equal bytes, another file
        {folder / "IMG_4711p.JPG", false},         // not there yet
        {folder / "day" / "IMG_4711.JPG", false},  // the same name in another folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_same_file(c.target, photo), c.same) << c.target;
    }
}

TEST(SameFile, APhotoMovedAwayIsStillItsOwnName) {
    TempFolder folder;
    const fs::path gone = folder / "gone.jpg";
    EXPECT_TRUE(is_same_file(folder / "." / "gone.jpg", gone));
    EXPECT_FALSE(is_same_file(folder / "other.jpg", gone));
    // A dangling link to the photo's name would write it back there.
    fs::create_symlink("gone.jpg", folder / "dangling.jpg");
    EXPECT_TRUE(is_same_file(folder / "dangling.jpg", gone));
    EXPECT_FALSE(is_same_file(folder / "dangling.jpg", folder / "other.jpg"));
}

}  // namespace
}  // namespace nivelux
