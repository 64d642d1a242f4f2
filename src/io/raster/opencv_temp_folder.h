#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nivelux {

// Points OpenCV's temporary files at a fresh folder of the program's own for as long as it lives,
// then removes the folder with anything left in it and puts the variable back as it was. OpenCV
// encodes some formats (JPEG 2000, OpenEXR) through a temporary file in /tmp, and leaves that
// file behind whenever the encoder fails.
//
// It sets an environment variable, so it must be made, and destroyed, while the program runs no
// other thread that reads the environment: at the start of main, and at its end.
class OpenCvTempFolder {
public:
    explicit OpenCvTempFolder(const std::string& prefix);
    ~OpenCvTempFolder();
    OpenCvTempFolder(const OpenCvTempFolder&) = delete;
    OpenCvTempFolder& operator=(const OpenCvTempFolder&) = delete;

    // Whether the folder was made (and the variable points at it).
    bool ready() const { return !folder_.empty(); }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::optional<std::string> before_;
    std::filesystem::path folder_;
};

}  // namespace nivelux
