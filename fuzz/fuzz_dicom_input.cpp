/*
 * Runs one input's bytes through the DICOM header reader, the size and memory estimates and both
 * decoders, and collects the ways their answers contradict one another. The bytes are written to a
 * scratch folder under two names, and each copy takes the same path: header checks, refusal if the
 * declared size or memory is too large, then decoding and checks on the pictures. One Problems
 * object gathers findings from both passes, and the outcome carries them to the caller beside the
 * stage that the first copy reached.
 */
#include "fuzz/fuzz_dicom_input.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "fuzz/problems.h"
#include "fuzz/scratch_folder.h"
#include "io/declared_size.h"
#include "io/dicom/dicom_file.h"
#include "io/dicom/read_dicom.h"
#include "io/open_failure.h"
#include "io/read_image.h"
#include "pipeline/memory_budget.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// Far below what the program accepts, so that a run tries many files a second: the program's
// own limit comes from the memory available, which a fuzzing run does not want to fill. A
// header's every frame counts, as the reader decodes them all.
constexpr double kMaxPixels = 1 << 20;
constexpr std::size_t kMaxPeakBytes = std::size_t{256} << 20;

// A file that cannot be opened for writing ends the input with an exception, not with a recorded
// problem, which is kept for what the readers do.
void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// The cast makes the whole product a double, so large header values cannot overflow an int. One
// frame of 1024 x 1024 is exactly 1,048,576 pixels and passes; two such frames are refused.
bool too_large(const DicomHeader& header) {
    return static_cast<double>(header.rows) * header.columns * header.frames > kMaxPixels;
}

// The header as the reader gives it, and as the window's size and memory checks see it.
void check_header(const fs::path& path, const std::optional<DicomHeader>& header,
                  Problems& problems) {
    // Both estimates are asked for before the file's type is tested, so they also run on bytes
    // that are not DICOM.
    const std::optional<cv::Size> declared = declared_image_size(path);
    const std::optional<std::size_t> peak = least_declared_peak_bytes(path, enhancement_peak_bytes);
    if (!is_dicom_file(path)) {
        return;  // the other formats' headers are fuzz_open's
    }
    // All three answers must be present together or absent together.
    problems.check(
        declared.has_value() == header.has_value() && peak.has_value() == header.has_value(),
        "the declared size or memory of a DICOM file disagrees with its header");
    if (!header) {
        return;
    }
    problems.check(header->rows > 0 && header->columns > 0 && header->frames >= 1,
                   "a DICOM header declared no rows, no columns or no frame");
    // cv::Size takes the width first, so 512 rows by 640 columns must be declared as Size(640,
    // 512). A missing value passes here because the agreement check above covers it.
    problems.check(!declared || *declared == cv::Size(header->columns, header->rows),
                   "the declared size of a DICOM file is not its header's");
    problems.check(!peak || *peak >= enhancement_peak_bytes(header->rows, header->columns, 3, 1),
                   "the least memory declared for a DICOM file is less than its first frame's");
}

// A decoded picture as the window takes it: 3 or 4 channels of 8 or 16 bits or floats, the
// further frames alike, and the size the header declared.
void check_picture(const DecodedImage& decoded, const std::optional<DicomHeader>& header,
                   Problems& problems) {
    const cv::Mat& image = decoded.image;
    const int depth = image.depth();
    problems.check(image.channels() == 3 || image.channels() == 4,
                   "the reader gave a picture with neither three nor four channels");
    problems.check(depth == CV_8U || depth == CV_16U || depth == CV_32F,
                   "the reader gave a picture of neither 8 nor 16 bits nor floats");
    for (const cv::Mat& frame : decoded.further_frames) {
        problems.check(frame.size() == image.size() && frame.type() == image.type(),
                       "a further frame differs from the first in size or sample type");
    }
    // Without a header only the picture's own form is checked. The first frame is held apart from
    // the further ones, hence the added one: a header of 5 frames calls for 4 further frames.
    if (header) {
        problems.check(image.size() == cv::Size(header->columns, header->rows),
                       "a decoded DICOM picture is not the size its header declared");
        problems.check(static_cast<int>(decoded.further_frames.size()) + 1 == header->frames,
                       "a DICOM file decoded into another number of frames than it declared");
    }
    if (decoded.dicom) {
        problems.check(decoded.dicom->frames == static_cast<int>(decoded.further_frames.size()) + 1,
                       "a DICOM file's facts count other frames than were decoded");
        problems.check(decoded.dicom->bits_stored >= 1 && decoded.dicom->bits_stored <= 16,
                       "a DICOM file's facts give bits stored outside 1 to 16");
    }
    // Only the three colour channels are compared; a fourth may differ. Each comparison gives a
    // mask that is nonzero where two channels disagree.
    if (decoded.grey && image.channels() >= 3) {
        cv::Mat channels[4];
        cv::split(image, channels);
        problems.check(cv::countNonZero(channels[0] != channels[1]) == 0 &&
                           cv::countNonZero(channels[1] != channels[2]) == 0,
                       "a picture said to be grey has channels that differ");
    }
}

// Size and type are compared first because cv::norm throws on pictures that do not match in them.
// A largest absolute difference of 0 means equal samples. Further frames are compared by number
// alone.
bool same_picture(const DecodedImage& a, const DecodedImage& b) {
    return a.image.size() == b.image.size() && a.image.type() == b.image.type() &&
           a.further_frames.size() == b.further_frames.size() &&
           (a.image.empty() || cv::norm(a.image, b.image, cv::NORM_INF) == 0);
}

// The refusals must stay ahead of the decoding, since they bound the time and memory one input can
// take.
DicomStage open_dicom(const fs::path& path, Problems& problems) {
    const std::optional<DicomHeader> header = read_dicom_header(path);
    check_header(path, header, problems);
    // As the window does: a header that declares too large a picture saves the decoding.
    if (header && too_large(*header)) {
        return DicomStage::refused;
    }
    // This also covers a file for which no DICOM header was read but which still declares a size.
    if (const std::optional<cv::Size> declared = declared_image_size(path);
        declared && static_cast<double>(declared->width) * declared->height > kMaxPixels) {
        return DicomStage::refused;
    }
    if (const std::optional<std::size_t> peak =
            least_declared_peak_bytes(path, enhancement_peak_bytes);
        peak && *peak > kMaxPeakBytes) {
        return DicomStage::refused;
    }
    // Both decoders run whatever the file's type, but their pictures need to agree only when it is
    // DICOM.
    const DecodedImage opened = decode_image(path);
    const DecodedImage direct = decode_dicom(path);
    if (is_dicom_file(path)) {
        problems.check(same_picture(opened, direct),
                       "decode_image and decode_dicom gave a DICOM file different pictures");
    }
    // The cause is required even of bytes that are not DICOM, as decode_dicom was given those too.
    if (direct.image.empty()) {
        problems.check(!dicom_failure_cause(path).empty(),
                       "a DICOM file that gave no picture was given no cause");
    } else {
        check_picture(direct, header, problems);
    }
    if (opened.image.empty()) {
        problems.check(!open_failure_cause(path).empty(),
                       "a file that gave no picture was given no cause");
        return DicomStage::unreadable;
    }
    // For another format the header is withheld, so the picture is not measured against it.
    check_picture(opened, is_dicom_file(path) ? header : std::nullopt, problems);
    return DicomStage::decoded;
}

}  // namespace

// The second name has no extension, so the readers also meet the same bytes without that hint. Its
// stage is dropped, but its problems count.
DicomOutcome dicom_input(const std::uint8_t* data, std::size_t size) {
    DicomOutcome outcome;
    const ScratchFolder folder;
    const std::string named = "fundus.dcm";
    const std::string bare = "fundus";
    write_bytes(folder / named, data, size);
    write_bytes(folder / bare, data, size);

    Problems problems;
    outcome.stage = open_dicom(folder / named, problems);
    open_dicom(folder / bare, problems);
    // Opening reads; nothing is left beside the files.
    for (const std::string& entry : folder.entries()) {
        problems.check(entry == named || entry == bare, "the folder was left holding " + entry);
    }
    outcome.problems = problems.broken();
    return outcome;
}

}  // namespace nivelux
