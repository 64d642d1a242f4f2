#pragma once

#include <filesystem>
#include <string>

namespace nivelux {

// The transform plans measured on this machine, kept between runs. Measuring the plans for a
// photo's size takes seconds; with the file, only the first run that meets a size pays for it,
// and every program of the user, the window included, then uses the same plans.
//
// The file is a cache: one that is missing, unreadable or damaged is ignored, and the plans are
// measured again. Each FFTW build and processor has a file of its own (see plan_key), so a cache
// folder shared by machines that differ never gives one machine the plans measured on another.
class FftWisdomFile {
public:
    explicit FftWisdomFile(std::filesystem::path path);

    // This machine's file in the user's cache folder, in a folder shared by the window and the
    // batch; an empty path, with which the file is neither read nor written, if there is no such
    // folder.
    static std::filesystem::path default_path();

    // The file of the plans with `key` (plan_key) in `folder`.
    static std::filesystem::path path_in(const std::filesystem::path& folder,
                                         const std::string& key);

    const std::filesystem::path& path() const { return path_; }

    // Adds the file's plans to the process's; says whether it held any this process can use.
    bool load();

    // Writes the process's plans when it has measured any since the file was read, as a whole
    // new file renamed over the old one, so that a reader never sees half of it. Two runs that
    // save at once each leave a complete file. Says whether a file was written.
    bool save_if_measured();

private:
    std::filesystem::path path_;
    int measured_when_saved_ = 0;
};

}  // namespace nivelux
