#include "system/temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "system/write_all.h"

namespace nivelux {

namespace fs = std::filesystem;

fs::path link_target(const fs::path& path) {
    constexpr int MAX_LINKS = 40;  // the kernel's own limit on a chain of links
    fs::path target = path;
    std::error_code error;
    for (int links = 0; links < MAX_LINKS && fs::is_symlink(fs::symlink_status(target, error));
         ++links) {
        const fs::path next = fs::read_symlink(target, error);
        if (error) {
            break;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

TemporaryFile::TemporaryFile(const fs::path& target, const std::string& extension) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> digit(0, 35);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string tag(6, '0');
        for (char& c : tag) {
            const int d = digit(random);
            c = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        }
        path_ = target.parent_path() / (".nivelux-tmp-" + tag + extension);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
}
TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(path_.c_str());
    }
}

bool TemporaryFile::adopt_attributes_of(const fs::path& replaced) {
    struct stat old {};
    if (::stat(replaced.c_str(), &old) != 0) {
        return true;  // nothing there yet
    }
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither owner nor group may be given away: the new file stays the process's.
    }
    return ::fchmod(fd_, old.st_mode & 07777) == 0;
}

bool TemporaryFile::write_all(const unsigned char* bytes, std::size_t size) {
    return write_unsynced(bytes, size) && finish();
}

bool TemporaryFile::write_unsynced(const unsigned char* bytes, std::size_t size) {
    if (!nivelux::write_all(fd_, bytes, size)) {
        error_ = errno;
        return false;
    }
    // Only a start: finish() waits for the data. A file system without it loses nothing.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

bool TemporaryFile::finish() {
    // The data must be on disk before the rename makes it the target, or a crash could
    // leave an empty file under the final name.
    const bool synced = ::fsync(fd_) == 0;
    error_ = synced ? 0 : errno;
    const bool closed = ::close(fd_) == 0;
    error_ = error_ != 0 || closed ? error_ : errno;
    fd_ = -1;
    return synced && closed;
}

Placed TemporaryFile::move_to(const fs::path& target, Replace replace) {
    if (replace == Replace::yes) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            error_ = errno;
            return Placed::failed;
        }
        committed_ = true;
        return Placed::placed;
    }
    return move_without_replacing(target);
}

Placed TemporaryFile::move_without_replacing(const fs::path& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return Placed::placed;
    }
    error_ = errno;
    if (errno == EEXIST) {
        return Placed::target_exists;
    }
    // Some file systems lack RENAME_NOREPLACE; a hard link gives the same guarantee there.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return Placed::failed;
    }
    if (::link(path_.c_str(), target.c_str()) != 0) {
        error_ = errno;
        return errno == EEXIST ? Placed::target_exists : Placed::failed;
    }
    return Placed::placed;  // the destructor removes the temporary name
}

}  // namespace nivelux
