/*
 * Recognises leftover temporary files by name and deletes those old enough. The name test is
 * strict because a match can lead to deletion.
 */
#include "batch/stale_temporaries.h"

#include <cctype>
#include <string>
#include <system_error>

namespace nivelux {

namespace {

namespace fs = std::filesystem;

constexpr const char* TEMPORARY_PREFIX = ".nivelux-tmp-";
constexpr std::size_t TAG_LENGTH = 6;

}  // namespace

bool is_temporary_name(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::string prefix = TEMPORARY_PREFIX;
    // The 2 stands for the dot and at least one character of extension, so the shortest match has
    // 13 + 6 + 2 = 21 characters. This also keeps the indexing below in range.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + TAG_LENGTH + 2) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + TAG_LENGTH; ++i) {
        // The character tests are undefined for negative values, which a plain char can hold.
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isdigit(c) && !(std::islower(c) && std::isalpha(c))) {
            return false;
        }
    }
    return name[prefix.size() + TAG_LENGTH] == '.';
}

int remove_stale_temporaries(const fs::path& folder, std::chrono::seconds age) {
    int removed = 0;
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    // The error_code forms do not throw on a folder that cannot be read: the loop ends and the
    // count so far is returned.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code status_error;
        if (!is_temporary_name(it->path()) || !it->is_regular_file(status_error)) {
            continue;
        }
        const auto written = fs::last_write_time(it->path(), status_error);
        // A file that another process removed first makes fs::remove return false, so it is not
        // counted.
        if (!status_error && now - written > age && fs::remove(it->path(), status_error)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace nivelux
