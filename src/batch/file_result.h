#pragma once

#include <filesystem>
#include <string>

namespace nivelux {

// What became of one source file in a run, as the manifest, the journal and the progress report
// record it.
struct FileResult {
    enum class Status {
        done,
        failed,
        done_earlier,  // left out by --resume: an earlier run enhanced it with the same settings
        not_an_image,  // found in a folder, of a type that is not enhanced
    };
    std::filesystem::path source;
    Status status = Status::failed;
    std::filesystem::path output;  // when done, or done earlier
    std::string reason;            // when failed or left out
    std::string warning;           // when done, but short of what was asked
    // With --send, for a DICOM output: "sent" once the archive stored it, else why it did not;
    // empty when nothing was to be sent.
    std::string sent;
    double megapixels = 0;
    int width = 0;  // 0 when the file could not be read
    int height = 0;
    double seconds = 0;  // from reading the source to writing the output
};

}  // namespace nivelux
