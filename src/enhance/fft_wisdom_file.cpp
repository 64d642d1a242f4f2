#include "enhance/fft_wisdom_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "enhance/fft_plans.h"
#include "enhance/plan_key.h"
#include "system/write_all.h"

namespace nivelux {

namespace fs = std::filesystem;

namespace {

// Wisdom for a few photo sizes is a few kilobytes; anything far larger is not ours.
constexpr std::uintmax_t kLargestWisdom = 1 << 20;

// A temporary file beside the target, renamed over it once complete.
bool replace_file(const fs::path& path, const std::string& text) {
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

// The user's cache folder as the XDG base directories name it: $XDG_CACHE_HOME, else ~/.cache.
// Only an absolute path counts, as a relative one would follow the working folder.
fs::path user_cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && fs::path(xdg).is_absolute()) {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) {
        return fs::path(home) / ".cache";
    }
    const passwd* user = ::getpwuid(::getuid());
    if (user != nullptr && user->pw_dir != nullptr && fs::path(user->pw_dir).is_absolute()) {
        return fs::path(user->pw_dir) / ".cache";
    }
    return {};
}

}  // namespace

FftWisdomFile::FftWisdomFile(fs::path path) : path_(std::move(path)) {}

fs::path FftWisdomFile::default_path() {
    const fs::path cache = user_cache_folder();
    if (cache.empty()) {
        return {};  // never a relative path, which would put the file in the working folder
    }
    return path_in(cache / "nivelux", this_machine_plan_key());
}

fs::path FftWisdomFile::path_in(const fs::path& folder, const std::string& key) {
    return folder / ("fft-wisdom-" + key);
}

bool FftWisdomFile::load() {
    std::error_code error;
    const std::uintmax_t size = path_.empty() ? 0 : fs::file_size(path_, error);
    if (path_.empty() || error || size > kLargestWisdom) {
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return import_fft_wisdom(text);
}

bool FftWisdomFile::save_if_measured() {
    if (path_.empty()) {
        return false;
    }
    const int measured = measured_fft_plans();
    if (measured == measured_when_saved_) {
        return false;
    }
    std::error_code error;
    fs::create_directories(path_.parent_path(), error);
    if (error || !replace_file(path_, export_fft_wisdom())) {
        return false;
    }
    measured_when_saved_ = measured;
    return true;
}

}  // namespace nivelux
