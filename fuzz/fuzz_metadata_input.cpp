/*
 * Turns one input into one run of the metadata carrying. The selector byte names two formats, the
 * remaining bytes become a source file in a scratch folder, and a flat picture encoded in memory
 * is handed over with that file's path. Broken promises are collected and returned, not thrown.
 */
#include "fuzz/fuzz_metadata_input.h"

#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fuzz/problems.h"
#include "fuzz/scratch_folder.h"
#include "io/metadata/photo_metadata.h"

namespace nivelux {

// Both indices wrap at 4, so the masks in metadata_input read the same pair back: source 1 and
// saved 2 give 1 | 2 << 2 = 9, and 9 & 3 = 1, (9 >> 2) & 3 = 2.
std::uint8_t metadata_selector(std::size_t source_format, std::size_t saved_format) {
    return static_cast<std::uint8_t>(source_format % 4 | (saved_format % 4) << 2);
}

std::vector<std::string> metadata_input(const std::uint8_t* data, std::size_t size) {
    Problems problems;
    if (size == 0) {
        return problems.broken();
    }
    const std::string source_extension = METADATA_FORMATS[data[0] & 3];
    const std::string saved_extension = METADATA_FORMATS[(data[0] >> 2) & 3];
    const ScratchFolder folder;
    const auto source = folder / ("source" + source_extension);
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before add_photo_metadata gets the path.
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    const cv::Mat picture(24, 32, CV_8UC3, cv::Scalar(30, 120, 210));
    std::vector<uchar> encoded;
    if (!cv::imencode(saved_extension, picture, encoded)) {
        return problems.broken();
    }
    const MetadataOutcome outcome = add_photo_metadata(
        encoded, picture.size(), {source, EnhanceSettings{0.34, 0.6, 0.04, 2.0}});
    problems.check(outcome == MetadataOutcome::kept || outcome == MetadataOutcome::lost ||
                       outcome == MetadataOutcome::not_stored,
                   "the metadata outcome is none of its values");
    const cv::Mat back = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    problems.check(back.size() == picture.size(),
                   "the saved picture no longer decodes to its own size");
    return problems.broken();
}

}  // namespace nivelux
