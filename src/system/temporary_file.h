#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace nivelux {

// What a symbolic link at `path` finally points to (the path itself when it is no link): saving
// over a link replaces what it points to, as editors do, and leaves the link.
std::filesystem::path link_target(const std::filesystem::path& path);

enum class Replace { yes, no };
enum class Placed { placed, target_exists, failed };

// The safe way to write a file: the bytes go to a hidden temporary file beside the target, reach
// the disk, and only then take the target's name, so that a failure or a crash never leaves a
// damaged or empty file under it. The temporary file lives beside the target, so that the final
// rename stays in one file system, and its hidden name keeps the target's extension. The name,
// ".nivelux-tmp-" and six letters or digits, is one that a later run can recognise as left by a
// run that was killed, and remove without touching anyone else's files. Unless placed, the
// temporary file goes when this does.
class TemporaryFile {
public:
    TemporaryFile(const std::filesystem::path& target, const std::string& extension);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool created() const { return fd_ >= 0; }
    // The errno of the step that failed last.
    int error() const { return error_; }

    // A file that replaces another must not be readable by more users than the one it replaces.
    // The owner goes first: changing it may clear mode bits.
    bool adopt_attributes_of(const std::filesystem::path& replaced);

    // Writes `size` bytes, puts them on disk and closes the file.
    bool write_all(const unsigned char* bytes, std::size_t size);
    // The same in two steps: the bytes are written, and the disk starts taking them at once, so
    // that what the caller does before finish() (the digest and the note of a batch's output)
    // runs while the disk writes; finish() then waits for them to be on disk and closes the file.
    bool write_unsynced(const unsigned char* bytes, std::size_t size);
    bool finish();

    // Gives the written file the name `target`; Replace::no never replaces a file already there.
    Placed move_to(const std::filesystem::path& target, Replace replace);

private:
    Placed move_without_replacing(const std::filesystem::path& target);

    std::filesystem::path path_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

}  // namespace nivelux
