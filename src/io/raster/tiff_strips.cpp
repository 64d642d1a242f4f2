#include "io/raster/tiff_strips.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <opencv2/imgproc.hpp>

namespace nivelux {

namespace {

// Runs `body(block)` for blocks [0, blocks) on up to one thread per core this process may run on,
// the calling thread among them, and fewer for a small picture (`bytes`), where starting threads
// would cost more than they save. A block is taken by whichever thread is free next.
template <typename Body>
void for_each_block(int blocks, std::size_t bytes, const Body& body) {
    constexpr std::size_t kBytesPerThread = 1 << 22;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof(cores), &cores) == 0
                           ? std::max(1, CPU_COUNT(&cores))
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int threads = static_cast<int>(
        std::min<std::size_t>({static_cast<std::size_t>(usable), static_cast<std::size_t>(blocks),
                               std::max<std::size_t>(1, bytes / kBytesPerThread)}));
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int block = next++; block < blocks; block = next++) {
            body(block);
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        helpers.emplace_back(work);
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// The blocks of strips a picture is cut into: enough for every core of a large machine to take
// a few, few enough that each opens its scratch file or its view of the source once in a while.
constexpr int kBlocks = 64;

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

// A file's bytes, mapped whole, that libtiff reads through the procedures below.
struct FileView {
    const uchar* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

FileView& view_of(thandle_t handle) {
    return *static_cast<FileView*>(handle);
}

tmsize_t read_view(thandle_t handle, void* buffer, tmsize_t size) {
    FileView& view = view_of(handle);
    const std::size_t left = view.at < view.size ? view.size - view.at : 0;
    const std::size_t n = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, view.data + view.at, n);
    view.at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_none(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seek_view(thandle_t handle, toff_t offset, int whence) {
    FileView& view = view_of(handle);
    const toff_t base = whence == SEEK_CUR ? view.at : whence == SEEK_END ? view.size : 0;
    view.at = static_cast<std::size_t>(base + offset);
    return view.at;
}

toff_t view_size(thandle_t handle) {
    return view_of(handle).size;
}

// The strips are read where they lie in memory, without a copy.
int map_view(thandle_t handle, void** base, toff_t* size) {
    const FileView& view = view_of(handle);
    *base = const_cast<uchar*>(view.data);
    *size = view.size;
    return 1;
}

// OpenCV keeps libtiff's warnings and errors to its debug log; so do these readers.
int say_nothing(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

Tiff open_for_reading(FileView& view) {
    const std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), say_nothing, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), say_nothing, nullptr);
    return Tiff(TIFFClientOpenExt("file", "r", &view, read_view, write_none, seek_view, close_file,
                                  view_size, map_view, unmap_none, options.get()));
}

// The file mapped into memory, as libtiff maps the files it opens itself; unmapped on leaving.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat status {};
        if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                                MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                data_ = static_cast<const uchar*>(data);
                size_ = static_cast<std::size_t>(status.st_size);
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<uchar*>(data_), size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool mapped() const { return data_ != nullptr; }
    FileView view() const { return FileView{data_, size_, 0}; }

private:
    const uchar* data_ = nullptr;
    std::size_t size_ = 0;
};

template <typename T>
T field_or(TIFF* tiff, uint32_t tag, T otherwise) {
    T value{};
    return TIFFGetField(tiff, tag, &value) == 1 ? value : otherwise;
}

// The picture's type and rows per strip, for a file of the kind decode_tiff_strips takes.
struct StripLayout {
    int type = -1;
    int rows = 0;
    int cols = 0;
    int rows_per_strip = 0;
    int strips = 0;
};

std::optional<StripLayout> layout_of(TIFF* tiff) {
    const uint32_t cols = field_or<uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    const uint32_t rows = field_or<uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    const uint16_t channels = field_or<uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    const uint16_t photometric = field_or<uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF);
    const bool kind_taken =
        !TIFFIsTiled(tiff) && field_or<uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 16 &&
        field_or<uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == SAMPLEFORMAT_UINT &&
        field_or<uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ==
            PLANARCONFIG_CONTIG &&
        field_or<uint16_t>(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == ORIENTATION_TOPLEFT &&
        ((channels == 1 && photometric == PHOTOMETRIC_MINISBLACK) ||
         ((channels == 3 || channels == 4) && photometric == PHOTOMETRIC_RGB));
    constexpr uint32_t kSide = 1 << 20;  // beyond any photo; the product stays far from overflow
    if (!kind_taken || cols == 0 || rows == 0 || cols > kSide || rows > kSide) {
        return std::nullopt;
    }
    StripLayout layout;
    layout.type = CV_16UC(channels);
    layout.rows = static_cast<int>(rows);
    layout.cols = static_cast<int>(cols);
    const uint32_t per_strip = field_or<uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    layout.rows_per_strip = static_cast<int>(std::clamp<uint32_t>(per_strip, 1, rows));
    layout.strips = (layout.rows + layout.rows_per_strip - 1) / layout.rows_per_strip;
    if (static_cast<uint32_t>(layout.strips) != TIFFNumberOfStrips(tiff)) {
        return std::nullopt;
    }
    return layout;
}

// Strips [first, last) into their rows of `image`, in OpenCV's channel order.
bool decode_strips(FileView view, const StripLayout& layout, int first, int last, cv::Mat& image) {
    try {
        const Tiff tiff = open_for_reading(view);
        if (!tiff) {
            return false;
        }
        cv::Mat strip(layout.rows_per_strip, layout.cols, layout.type);
        for (int index = first; index < last; ++index) {
            const int row = index * layout.rows_per_strip;
            const int count = std::min(layout.rows_per_strip, layout.rows - row);
            const tmsize_t bytes = static_cast<tmsize_t>(strip.step[0] * count);
            if (TIFFReadEncodedStrip(tiff.get(), static_cast<uint32_t>(index), strip.data, bytes) !=
                bytes) {
                return false;
            }
            const cv::Mat read = strip.rowRange(0, count);
            cv::Mat target = image.rowRange(row, row + count);
            if (image.channels() == 3) {
                cv::cvtColor(read, target, cv::COLOR_RGB2BGR);
            } else if (image.channels() == 4) {
                cv::cvtColor(read, target, cv::COLOR_RGBA2BGRA);
            } else {
                read.copyTo(target);
            }
        }
        return true;
    } catch (const std::exception&) {  // cv::Exception, or std::bad_alloc
        return false;
    }
}

}  // namespace

std::optional<cv::Mat> decode_tiff_strips(const std::filesystem::path& path) {
    const MappedFile file(path);
    if (!file.mapped()) {
        return std::nullopt;
    }
    std::optional<StripLayout> layout;
    {
        FileView view = file.view();
        const Tiff tiff = open_for_reading(view);
        if (tiff) {
            layout = layout_of(tiff.get());
        }
    }
    if (!layout) {
        return std::nullopt;
    }
    cv::Mat image;
    try {
        image.create(layout->rows, layout->cols, layout->type);
    } catch (const std::exception&) {  // out of memory: OpenCV's own read says so
        return std::nullopt;
    }
    // Each block of strips opens the file anew: a libtiff handle reads on one thread at a time.
    const int blocks = std::min(layout->strips, kBlocks);
    std::atomic<bool> failed{false};
    for_each_block(blocks, image.total() * image.elemSize(), [&](int block) {
        const int first = static_cast<int>(static_cast<long>(layout->strips) * block / blocks);
        const int last = static_cast<int>(static_cast<long>(layout->strips) * (block + 1) / blocks);
        if (!failed && first < last && !decode_strips(file.view(), *layout, first, last, image)) {
            failed = true;
        }
    });
    if (failed) {
        return std::nullopt;
    }
    return image;
}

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
    const int blocks = std::min(strip_count, kBlocks);
    std::atomic<bool> failed{false};
    for_each_block(blocks, image.total() * image.elemSize(), [&](int block) {
        const int first = static_cast<int>(static_cast<long>(strip_count) * block / blocks);
        const int last = static_cast<int>(static_cast<long>(strip_count) * (block + 1) / blocks);
        if (!failed && first < last && !compress_strips(image, first, last, strips)) {
            failed = true;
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
