/*
 * Judges a path by the file type from a single stat call; when that call fails, the path counts as
 * neither special nor plain.
 */
#include "system/special_file.h"

#include <sys/stat.h>

namespace nivelux {

std::string special_file_kind(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        return {};
    }
    if (S_ISFIFO(status.st_mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(status.st_mode)) {
        return "a socket";
    }
    // Character and block devices both end up here.
    return "a device";
}

bool is_plain_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace nivelux
