#include "fuzz/fuzz_open_input.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <QRect>
#include <QSize>
#include <opencv2/core.hpp>

#include "fuzz/problems.h"
#include "fuzz/scratch_folder.h"
#include "io/declared_size.h"
#include "io/image_file_writer.h"
#include "io/read_image.h"
#include "pipeline/enhancement.h"
#include "pipeline/finite_samples.h"
#include "view/prepared_tile.h"
#include "view/view_geometry.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// Every decoder is picked by the file's content, but the header check and the encoder go by the
// extension, so a file under a foreign extension is worth trying too.
constexpr std::array<std::string_view, 16> kExtensions = {
    ".jpg", ".png", ".bmp", ".tif", ".webp", ".jp2", ".pgm", ".ppm",
    ".pbm", ".pam", ".pfm", ".hdr", ".ras",  ".exr", ".dib", ""};
constexpr std::uint8_t kBatchBit = 0x10;
constexpr int kClipShift = 5;

// The sliders' starting point: one point of their grids is enough, the filter's values are not
// what is fuzzed here.
constexpr EnhanceSettings kRestoration;

// Far below what the program accepts, so that a run tries many files a second; the program's
// own limit comes from the memory available, which a fuzzing run does not want to fill.
constexpr double kMaxPixels = 1 << 20;

// A small view: rendering costs per pixel shown, and scaling up or down is the same work at any
// size.
constexpr QSize kView(64, 48);

bool too_large(int rows, int cols) {
    return static_cast<double>(rows) * cols > kMaxPixels;
}

void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// The view keeps no alpha, and neither does what the window saves; mixChannels takes every
// sample depth.
cv::Mat without_alpha(const cv::Mat& image) {
    if (image.channels() == 3) {
        return image;
    }
    cv::Mat bgr(image.size(), CV_MAKETYPE(image.depth(), 3));
    const int from_to[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&image, 1, &bgr, 1, from_to, 3);
    return bgr;
}

bool view_shows_depth(int depth) {
    return depth == CV_8U || depth == CV_16U || depth == CV_32F || depth == CV_64F;
}

void check_tile(const PreparedTile& tile, Problems& problems) {
    problems.check(!tile.image.isNull(), "the view rendered nothing of a picture it shows");
    problems.check(tile.image.size() == tile.rect.size(),
                   "a rendered tile's image differs in size from its rectangle");
    const QRect rendered(QPoint(0, 0), device_size(tile.scaled, tile.dpr));
    problems.check(rendered.contains(tile.rect), "a rendered tile reaches outside the picture");
}

// As the view renders a new picture fitted to it, and, zoomed in all the way on a screen whose
// pixels don't map one to one, the corners of the picture, where the last source pixels are
// taken. A view's worth of a zoomed picture would cost far more per input and show nothing more.
void check_tiles(const cv::Mat& shown, Problems& problems) {
    if (!view_shows_depth(shown.depth())) {
        return;
    }
    const QSize picture(shown.cols, shown.rows);
    const PreparedTile fitted =
        prepare_tile(shown, {kView, QPoint(0, 0), fit_zoom(kView, picture), 1.0});
    if (!fitted.scaled.isEmpty()) {
        check_tile(fitted, problems);
    }
    constexpr double kDpr = 1.5;
    const QSize scaled = scaled_size(picture, MAX_ZOOM);
    const QRect whole(QPoint(0, 0), device_size(scaled, kDpr));
    const QSize corner(24, 16);
    for (const QRect& part :
         {QRect(whole.topLeft(), corner), QRect(whole.bottomRight() - QPoint(23, 15), corner)}) {
        check_tile(render_tile(shown, scaled, kDpr, part.intersected(whole)), problems);
    }
}

// What the user would save: the version shown, written under the file's own extension.
OpenStage save(const fs::path& target, const cv::Mat& picture, Overwrite overwrite,
               Problems& problems) {
    const WriteResult result = write_image_file(target, picture, overwrite);
    problems.check(result != WriteResult::target_exists, "a fresh name was taken as existing");
    const bool exists = fs::exists(target);
    problems.check(exists == (result == WriteResult::written),
                   "the write's result disagrees with the file it left");
    return result == WriteResult::written ? OpenStage::written : OpenStage::enhanced;
}

std::optional<cv::Mat> restored_for_view(const cv::Mat& image, Problems& problems) {
    cv::Mat restored;
    try {
        restored = restore_photo(image, kRestoration);
    } catch (const cv::Exception&) {
        return std::nullopt;  // a sample type the restoration rejects
    } catch (const NonFiniteSamples&) {
        // The window refuses such a picture with the place of its first NaN or infinity; a
        // picture of finite samples always restores to finite ones.
        problems.check(!cv::checkRange(image), "a finite picture was refused as non-finite");
        return std::nullopt;
    }
    problems.check(restored.size() == image.size() && restored.type() == image.type(),
                   "the restoration changed the picture's size or sample type");
    const cv::Mat shown = without_alpha(restored);
    check_tiles(shown, problems);
    return shown;
}

// CLAHE takes every depth the program opens, and keeps it; a sample type it rejects makes it
// throw, which the window reports.
std::optional<cv::Mat> clahe_for_view(const cv::Mat& shown, double clip, Problems& problems) {
    const int depth = shown.depth();
    const bool opened_depth =
        depth == CV_8U || depth == CV_16U || depth == CV_32F || depth == CV_64F;
    cv::Mat clahe;
    try {
        clahe = clahe_of_restored(shown, clip);
    } catch (const cv::Exception&) {
        problems.check(!opened_depth, "CLAHE rejected a picture of a depth the program opens");
        return std::nullopt;
    } catch (const NonFiniteSamples&) {
        problems.check(!cv::checkRange(shown), "CLAHE refused a finite picture as non-finite");
        return std::nullopt;
    }
    problems.check(clahe.size() == shown.size() && clahe.type() == shown.type(),
                   "CLAHE did not keep the picture's size and sample type");
    check_tiles(clahe, problems);
    return clahe;
}

OpenStage through_window(const cv::Mat& image, const OpenChoice& choice, const fs::path& output,
                         Problems& problems) {
    std::optional<cv::Mat> shown = restored_for_view(image, problems);
    if (!shown) {
        return OpenStage::failed;
    }
    if (choice.clahe_clip) {
        shown = clahe_for_view(*shown, *choice.clahe_clip, problems);
        if (!shown) {
            return OpenStage::failed;
        }
    }
    return save(output, *shown, Overwrite::replace, problems);
}

OpenStage through_batch(const cv::Mat& image, const OpenChoice& choice, const fs::path& output,
                        Problems& problems) {
    cv::Mat picture;
    try {
        picture = enhance_for_saving(
            image, {kRestoration.p, kRestoration.q, kRestoration.K, choice.clahe_clip});
    } catch (const cv::Exception&) {
        return OpenStage::failed;
    } catch (const NonFiniteSamples&) {
        // The batch program fails such a file with the place of its first NaN or infinity.
        problems.check(!cv::checkRange(image), "a finite picture was refused as non-finite");
        return OpenStage::failed;
    }
    problems.check(picture.size() == image.size() && picture.channels() == 3 &&
                       picture.depth() == image.depth(),
                   "the batch program's picture is not three channels at the source's size "
                   "and depth");
    return save(output, picture, Overwrite::refuse, problems);
}

OpenStage open_file(const fs::path& input, const OpenChoice& choice, const fs::path& output,
                    Problems& problems) {
    // As the window does: a header that declares too large a picture saves the decoding.
    if (const std::optional<cv::Size> declared = declared_image_size(input)) {
        if (too_large(declared->height, declared->width)) {
            return OpenStage::refused;
        }
    }
    const cv::Mat image = read_image(input);
    if (image.empty()) {
        return OpenStage::unreadable;
    }
    problems.check(image.channels() == 3 || image.channels() == 4,
                   "the reader gave a picture with neither three nor four channels");
    if (too_large(image.rows, image.cols)) {
        return OpenStage::refused;
    }
    return choice.batch ? through_batch(image, choice, output, problems)
                        : through_window(image, choice, output, problems);
}

}  // namespace

std::vector<std::string> open_extensions() {
    return {kExtensions.begin(), kExtensions.end()};
}

OpenChoice open_choice(std::uint8_t selector) {
    OpenChoice choice;
    choice.extension = std::string(kExtensions[selector % kExtensions.size()]);
    choice.batch = (selector & kBatchBit) != 0;
    const std::size_t clip = selector >> kClipShift;
    if (clip >= 1 && clip <= CLAHE_CLIPS.size()) {
        choice.clahe_clip = CLAHE_CLIPS[clip - 1];
    }
    return choice;
}

std::uint8_t open_selector(const std::string& extension, bool batch,
                           std::optional<double> clahe_clip) {
    const auto ext = std::find(kExtensions.begin(), kExtensions.end(), extension);
    if (ext == kExtensions.end()) {
        throw std::invalid_argument("no selector for the extension " + extension);
    }
    std::size_t clip = 0;
    if (clahe_clip) {
        const auto found = std::find(CLAHE_CLIPS.begin(), CLAHE_CLIPS.end(), *clahe_clip);
        if (found == CLAHE_CLIPS.end()) {
            throw std::invalid_argument("no selector for that CLAHE clip");
        }
        clip = static_cast<std::size_t>(found - CLAHE_CLIPS.begin()) + 1;
    }
    return static_cast<std::uint8_t>(static_cast<std::size_t>(ext - kExtensions.begin()) |
                                     (batch ? kBatchBit : 0) | (clip << kClipShift));
}

OpenOutcome open_input(const std::uint8_t* data, std::size_t size) {
    OpenOutcome outcome;
    if (size == 0) {
        return outcome;
    }
    const OpenChoice choice = open_choice(data[0]);
    const ScratchFolder folder;
    const std::string input_name = "fundus" + choice.extension;
    const std::string output_name = "enhanced" + choice.extension;
    write_bytes(folder / input_name, data + 1, size - 1);

    Problems problems;
    outcome.stage = open_file(folder / input_name, choice, folder / output_name, problems);
    // The safe write promises that no temporary file outlives it, whatever happened.
    for (const std::string& entry : folder.entries()) {
        problems.check(entry == input_name || entry == output_name,
                       "the folder was left holding " + entry);
    }
    outcome.problems = problems.broken();
    return outcome;
}

}  // namespace nivelux
