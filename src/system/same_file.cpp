#include "system/same_file.h"

#include <sys/stat.h>

#include <system_error>

namespace nivelux {

bool is_same_file(const std::filesystem::path& target, const std::filesystem::path& source) {
    struct stat target_status {};
    struct stat source_status {};
    const bool target_exists = ::stat(target.c_str(), &target_status) == 0;
    const bool source_exists = ::stat(source.c_str(), &source_status) == 0;
    if (target_exists && source_exists) {
        return target_status.st_dev == source_status.st_dev &&
               target_status.st_ino == source_status.st_ino;
    }
    if (target_exists != source_exists) {
        return false;
    }
    // Neither is there (the photo was moved away since it was opened): a write would put the
    // picture back under the photo's own name.
    std::error_code error;
    std::filesystem::path written = target;
    // A link left dangling where the photo was is written through, back onto the photo's name.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(written, error); ++hops) {
        written = written.parent_path() / std::filesystem::read_symlink(written, error);
    }
    const std::filesystem::path a = std::filesystem::weakly_canonical(written, error);
    if (error) {
        return written.lexically_normal() == source.lexically_normal();
    }
    const std::filesystem::path b = std::filesystem::weakly_canonical(source, error);
    return !error && a == b;
}

}  // namespace nivelux
