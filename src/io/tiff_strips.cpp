#include "io/tiff_strips.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace nivelux {

namespace {

// A TIFF file held in memory, that libtiff writes through the procedures below.
struct MemoryFile {
    std::vector<uchar> bytes;
    std::size_t at = 0;
};

MemoryFile& file_of(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t read_bytes(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = file_of(handle);
    const std::size_t left = file.at < file.bytes.size() ? file.bytes.size() - file.at : 0;
    const std::size_t n = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, file.bytes.data() + file.at, n);
    file.at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_bytes(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = file_of(handle);
    const std::size_t n = static_cast<std::size_t>(size);
    if (file.at + n > file.bytes.size()) {
        file.bytes.resize(file.at + n);
    }
    std::memcpy(file.bytes.data() + file.at, buffer, n);
    file.at += n;
    return size;
}

toff_t seek_to(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = file_of(handle);
    const toff_t base = whence == SEEK_CUR ? file.at : whence == SEEK_END ? file.bytes.size() : 0;
    file.at = static_cast<std::size_t>(base + offset);
    return file.at;
}

int close_file(thandle_t) {
    return 0;
}

toff_t size_of(thandle_t handle) {
    return file_of(handle).bytes.size();
}

int map_none(thandle_t, void**, toff_t*) {
    return 0;
}

void unmap_none(thandle_t, void*, toff_t) {}

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, CloseTiff>;

Tiff open_for_writing(MemoryFile& file) {
    return Tiff(TIFFClientOpen("memory", "w", &file, read_bytes, write_bytes, seek_to, close_file,
                               size_of, map_none, unmap_none));
}

// The tags OpenCV's encoder gives a picture of this kind, and the rows of each strip as it
// chooses them: as many as fit in 8 KiB, at least one.
int rows_per_strip(const cv::Mat& image) {
    const std::size_t row_bytes = image.cols * image.elemSize();
    return std::max(1, std::min(image.rows, static_cast<int>((1 << 13) / row_bytes)));
}

bool set_tags(TIFF* tiff, const cv::Mat& image, int rows) {
    const int channels = image.channels();
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.cols)) == 1 &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows)) == 1 &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE,
                        static_cast<uint16_t>(8 * image.elemSize1())) == 1 &&
           TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                        channels > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1 &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels)) == 1 &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows_per_strip(image))) ==
               1 &&
           TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
}

// The rows of strips [first, last) in the file's sample order (RGB, RGBA or grey).
cv::Mat file_order_rows(const cv::Mat& image, int first_row, int last_row) {
    const cv::Mat rows = image.rowRange(first_row, last_row);
    cv::Mat ordered;
    if (image.channels() == 3) {
        cv::cvtColor(rows, ordered, cv::COLOR_BGR2RGB);
    } else if (image.channels() == 4) {
        cv::cvtColor(rows, ordered, cv::COLOR_BGRA2RGBA);
    } else {
        ordered = rows.clone();  // libtiff's differencing works on the buffer it is given
    }
    return ordered;
}

// Strips [first, last) compressed, each strip's bytes as libtiff's LZW codec makes them: written
// into a scratch file of those rows alone, which holds them strip after strip.
bool compress_strips(const cv::Mat& image, int first, int last,
                     std::vector<std::vector<uchar>>& strips) {
    const int per_strip = rows_per_strip(image);
    const int first_row = first * per_strip;
    const int last_row = std::min(image.rows, last * per_strip);
    cv::Mat rows = file_order_rows(image, first_row, last_row);
    MemoryFile scratch;
    const Tiff tiff = open_for_writing(scratch);
    if (!tiff || !set_tags(tiff.get(), image, last_row - first_row)) {
        return false;
    }
    const std::size_t row_bytes = image.cols * image.elemSize();
    for (int strip = first; strip < last; ++strip) {
        const int row = strip * per_strip;
        const int count = std::min(per_strip, image.rows - row);
        const std::size_t start = scratch.bytes.size();
        if (TIFFWriteEncodedStrip(tiff.get(), static_cast<uint32_t>(strip - first),
                                  rows.ptr(row - first_row),
                                  static_cast<tmsize_t>(row_bytes * count)) < 0) {
            return false;
        }
        // Each strip goes at the end of the file, as nothing else is written in between.
        strips[strip].assign(scratch.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                             scratch.bytes.end());
    }
    return true;
}

}  // namespace

std::optional<std::vector<uchar>> encode_tiff_strips(const cv::Mat& image) {
    const int depth = image.depth();
    const int channels = image.channels();
    // Classic TIFF offsets end at 4 GiB; a picture near that is left to OpenCV, as is any other
    // kind of picture.
    constexpr std::size_t kLargest = std::size_t{1} << 31;
    if (image.empty() || (depth != CV_8U && depth != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4) ||
        image.total() * image.elemSize() > kLargest) {
        return std::nullopt;
    }
    const int per_strip = rows_per_strip(image);
    const int strip_count = (image.rows + per_strip - 1) / per_strip;
    std::vector<std::vector<uchar>> strips(static_cast<std::size_t>(strip_count));
    // Blocks of strips, a few per thread, so that a thread that finishes early takes another.
    const int blocks = std::min(strip_count, 8 * std::max(1, cv::getNumThreads()));
    std::atomic<bool> failed{false};
    cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
        for (int block = range.start; block < range.end && !failed; ++block) {
            const int first = static_cast<int>(static_cast<long>(strip_count) * block / blocks);
            const int last =
                static_cast<int>(static_cast<long>(strip_count) * (block + 1) / blocks);
            if (first < last && !compress_strips(image, first, last, strips)) {
                failed = true;
            }
        }
    });
    if (failed) {
        return std::nullopt;
    }
    MemoryFile file;
    std::size_t compressed = 0;
    for (const std::vector<uchar>& strip : strips) {
        compressed += strip.size();
    }
    file.bytes.reserve(compressed + 4096 + 16 * static_cast<std::size_t>(strip_count));
    {
        const Tiff tiff = open_for_writing(file);
        if (!tiff || !set_tags(tiff.get(), image, image.rows)) {
            return std::nullopt;
        }
        for (int strip = 0; strip < strip_count; ++strip) {
            std::vector<uchar>& bytes = strips[strip];
            if (TIFFWriteRawStrip(tiff.get(), static_cast<uint32_t>(strip), bytes.data(),
                                  static_cast<tmsize_t>(bytes.size())) < 0) {
                return std::nullopt;
            }
            std::vector<uchar>().swap(bytes);  // held once, not twice
        }
        if (TIFFFlush(tiff.get()) != 1) {  // the directory, after the strips
            return std::nullopt;
        }
    }
    return std::move(file.bytes);
}

}  // namespace nivelux
