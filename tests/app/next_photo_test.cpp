/*
 * Runs first_photo over short file lists with a predicate that answers from a fixed set of names,
 * then compares the photo chosen, the count of outputs passed over and the files the predicate was
 * asked about.
 */
#include "app/next_photo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// Outputs are told by name here; each case lists the files nearest first.
TEST(FirstPhoto, PassesOverTheProgramsOwnOutputsAndCountsThem) {
    const std::set<fs::path> outputs = {"ap.jpg", "apc.jpg", "bp.tif"};
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        const char* photo;  // none: nullptr
        int passed_over;
        std::vector<fs::path> read;  // what had to be looked into
    };
    const Case cases[] = {
        {"a photo next", {"b.jpg", "ap.jpg"}, "b.jpg", 0, {"b.jpg"}},
        {"outputs first",
         {"ap.jpg", "apc.jpg", "b.jpg", "bp.tif"},
         "b.jpg",
         2,
         {"ap.jpg", "apc.jpg", "b.jpg"}},
        {"only outputs left", {"apc.jpg", "bp.tif"}, nullptr, 2, {"apc.jpg", "bp.tif"}},
        {"nothing left", {}, nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> read;
        // The predicate logs each file before it answers, so the log shows the order and where the
        // search stopped: in the second case bp.tif comes after b.jpg and must not be asked about.
        const PhotoStep step = first_photo(c.files, [&](const fs::path& file) {
            read.push_back(file);
            return outputs.count(file) > 0;
        });
        EXPECT_EQ(step.photo, c.photo ? std::optional<fs::path>(c.photo) : std::nullopt);
        EXPECT_EQ(step.passed_over, c.passed_over);
        EXPECT_EQ(read, c.read);
    }
}

}  // namespace
}  // namespace nivelux
