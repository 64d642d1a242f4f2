#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace nivelux {

// What a raster photo file's header declares, read from its signature and header alone: the
// format (as its usual extension names it, ".jpg", ".png", ...) and the picture's size.
struct RasterHeader {
    std::string format;
    cv::Size size;
};

// Reads up to `size` bytes at `offset` into `out` and says how many it read (fewer at the end).
using ReadAt =
    std::function<std::size_t(std::uint64_t offset, unsigned char* out, std::size_t size)>;

// The header of the file that `read` gives, for every format the raster room decodes: JPEG, PNG,
// TIFF (BigTIFF too), BMP, WebP, the portable any-maps (PBM, PGM, PPM, PAM, PFM), Sun raster,
// Radiance HDR, JPEG 2000 (a JP2 file or a bare codestream) and OpenEXR. Nothing when the file is
// none of these, or its header is cut short or declares no picture; the decoder then decides.
// Reads a few hundred bytes in all, save for a JPEG, whose segments before its frame header are
// stepped over, not read.
std::optional<RasterHeader> read_raster_header(const ReadAt& read);

// The same for the file at `path`.
std::optional<RasterHeader> read_raster_header(const std::filesystem::path& path);

}  // namespace nivelux
