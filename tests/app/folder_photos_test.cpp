#include "app/folder_photos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace nivelux {
namespace {

// A file of a 128-byte preamble followed by `mark`, as a DICOM file begins.
void write_with_mark(const std::filesystem::path& path, const std::string& mark) {
    std::ofstream(path, std::ios::binary) << std::string(128, '\0') << mark << "rest of it";
}

TEST(UnnamedDicom, IsAFileNamedWithoutAFormatThatCarriesTheDicmMark) {
    TempFolder folder;
    struct Case {
        const char* name;
        const char* mark;  // nullptr: a short text file
        bool expected;
    };
    const Case cases[] = {
        {"IM000001", "DICM", true},   {"1.2.840.113619.2.55.3", "DICM", true},  // named by its UID
        {"IM000002", "DICX", false},  {"README", nullptr, false},
        {"photo.jpg", "DICM", false},  // a name that says its format is taken by that name
        {"scan.dcm", "DICM", false},   // matched by its name already
        {"IM3.v2", "DICM", false},
    };
    IdentifiedFiles identified;
    for (const Case& c : cases) {
        const std::filesystem::path path = folder / c.name;
        if (c.mark != nullptr) {
            write_with_mark(path, c.mark);
        } else {
            std::ofstream(path) << "DICM";
        }
        EXPECT_EQ(is_unnamed_dicom(path, identified), c.expected) << c.name;
    }
    EXPECT_FALSE(is_unnamed_dicom(folder / "gone", identified));
}

// Every extension OpenCV reads stays, in its place, and DICOM's joins them.
TEST(PhotoNameFilters, AddDicomToWhatOpenCvReads) {
    const QStringList filters = photo_name_filters();
    EXPECT_TRUE(filters.contains(QStringLiteral("*.dcm")));
    EXPECT_EQ(filters.first(), QStringLiteral("*.bmp"));
    EXPECT_LT(filters.indexOf(QStringLiteral("*.jpeg")), filters.indexOf(QStringLiteral("*.dcm")));
    EXPECT_TRUE(filters.contains(QStringLiteral("*.tif")));
}

}  // namespace
}  // namespace nivelux
