// Writes the seed corpora of the fuzz targets into OUT/fuzz_open, OUT/fuzz_names,
// OUT/fuzz_metadata and OUT/fuzz_dicom: small valid files of every format the decoders know, at
// each sample depth and channel layout the format holds, DICOM instances of every transfer
// syntax and photometric kind with damaged ones, and a few file names. Usage: make_fuzz_seeds OUT

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fuzz/fuzz_metadata_input.h"
#include "fuzz/fuzz_open_input.h"
#include "io/image_file_writer.h"
#include "io/metadata/photo_metadata.h"
#include "support/dicom_samples.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A stream that failed to open stays failed through the write, so the one test after it covers
// both a bad path and a failed write.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// Stream buffer iterators skip no whitespace, unlike formatted reads. A file that can't be opened
// gives an empty vector, not an exception.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Noise over the whole range of the sample type (0 to 1 for floating point), the same on every
// run.
cv::Mat noise(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    // Seeding from shape and type makes equal requests give equal pictures, whatever was drawn
    // before: noise(5, 6, CV_8UC1) has seed 5000 + 60 + 0 = 5060.
    cv::RNG random(static_cast<std::uint64_t>(rows * 1000 + cols * 10 + type));
    const int depth = CV_MAT_DEPTH(type);
    // The upper bound of a uniform fill is exclusive for integers, hence 256 and 65536, without
    // which 255 and 65535 would not occur.
    const double high = depth == CV_8U ? 256 : depth == CV_16U ? 65536 : 1.0;
    random.fill(image, cv::RNG::UNIFORM, 0, high);
    return image;
}

// The extension picks OpenCV's encoder, and `params` is its flat list of id, value, id, value.
Bytes encoded(const std::string& extension, const cv::Mat& image,
              const std::vector<int>& params = {}) {
    Bytes bytes;
    if (!cv::imencode(extension, image, bytes, params)) {
        throw std::runtime_error("OpenCV could not encode " + extension);
    }
    return bytes;
}

// Most significant byte first, as PNG wants its numbers. The cast keeps the low eight bits of each
// shift, so 258 becomes 0, 0, 1, 2.
void put_be32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The length written first counts the data alone, while the checksum covers the type and the data.
// `start` is therefore taken after the length has gone in.
void append_png_chunk(Bytes& png, const std::string& type, const Bytes& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    // The checksum is an argument, so it is computed before put_be32 grows the vector and may move
    // the bytes it reads.
    put_be32(png, static_cast<std::uint32_t>(
                      ::crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// OpenCV writes no palettes, no grey with alpha and no samples under 8 bits, so these PNGs are
// put together here: `rows` holds each row's packed samples, filtered with "none".
Bytes png(int width, int bit_depth, int colour_type, const std::vector<Bytes>& rows,
          const std::vector<std::pair<std::string, Bytes>>& chunks = {}) {
    // The height is the number of rows, but nothing checks a row's length: callers must pass width
    // * channels * bit_depth / 8 bytes, rounded up, or the header and the pixels disagree.
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(rows.size()));
    // The three zeros are the compression method, the filter method and no interlacing.
    header.insert(header.end(), {static_cast<std::uint8_t>(bit_depth),
                                 static_cast<std::uint8_t>(colour_type), 0, 0, 0});
    append_png_chunk(file, "IHDR", header);
    // Extra chunks land between IHDR and IDAT in the order given, so a palette has to be listed
    // before the tRNS chunk that refers to it.
    for (const auto& [type, data] : chunks) {
        append_png_chunk(file, type, data);
    }
    Bytes raw;
    for (const Bytes& row : rows) {
        // Each row is led by its filter type, 0 for "none". Five rows of 12 bytes thus make 5 * 13
        // = 65 raw bytes.
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst case, so the buffer can't be too small. compress then
    // overwrites packed_size with the length it used, and the resize below drops the unused tail,
    // which would otherwise end up in the IDAT chunk.
    uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (::compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size())) !=
        Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    packed.resize(packed_size);
    append_png_chunk(file, "IDAT", packed);
    append_png_chunk(file, "IEND", {});
    return file;
}

// Rows of bytes counting up in steps of `step`, from a different start on each row, and wrapping
// at `wrap` (a palette's size).
std::vector<Bytes> counting_rows(int rows, int bytes_per_row, int step, int wrap = 256) {
    std::vector<Bytes> result(rows, Bytes(bytes_per_row));
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < bytes_per_row; ++i) {
            // With step 7 and the default wrap, row 2, byte 3 is (62 + 3) * 7 % 256 = 199. With
            // step 1 and wrap 16, row 1 starts at 31 % 16 = 15, still a valid index into 16
            // colours.
            result[r][i] = static_cast<std::uint8_t>((r * 31 + i) * step % wrap);
        }
    }
    return result;
}

// Three bytes per entry, red, green and blue, cut to eight bits: entry 3 is 111, 222, 9, and in
// entry 7 red wraps from 259 to 3.
Bytes palette(int entries) {
    Bytes colours;
    for (int i = 0; i < entries; ++i) {
        colours.insert(colours.end(),
                       {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                        static_cast<std::uint8_t>(i * i)});
    }
    return colours;
}

// A PAM of grey with alpha, the one two-channel file OpenCV reads.
Bytes grey_alpha_pam(int rows, int cols) {
    // The header is plain text and the samples start right after the newline behind ENDHDR, so the
    // string must end exactly there.
    const std::string header = "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " +
                               std::to_string(rows) +
                               "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    Bytes file(header.begin(), header.end());
    const cv::Mat samples = noise(rows, cols, CV_8UC2);
    // A matrix allocated whole has no gaps between its rows, so this range is exactly its samples:
    // 5 x 6 pixels of two channels are 60 bytes.
    file.insert(file.end(), samples.datastart, samples.dataend);
    return file;
}

// Floating-point samples the restoration and the view must survive: not-a-number, infinities,
// negatives, the huge and the tiny.
cv::Mat awkward_floats(int type) {
    // The type must have CV_32F depth, since the samples are written as float below. Nine rows
    // leave room for the seven values, one to a row.
    cv::Mat image = noise(9, 7, type);
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             -3.5,
                             1e30,
                             1e-40,
                             0.0};
    // reshape shares the pixels, so writing to `samples` changes `image`. Channels become columns:
    // three of them turn 9 x 7 into 9 x 21.
    cv::Mat samples = image.reshape(1);
    for (int i = 0; i < static_cast<int>(std::size(values)); ++i) {
        // The values run down a diagonal of samples. In a three-channel picture value 4 lands in
        // row 4, column 4, which is pixel 1, channel 1, so a single channel of a pixel can be
        // awkward while its neighbours are ordinary.
        samples.at<float>(i, i % samples.cols) = static_cast<float>(values[i]);
    }
    return image;
}

// One folder of seeds and a tally of the writes into it. Names must differ within a corpus: a
// repeated one would replace the earlier file and still be counted.
class Corpus {
public:
    explicit Corpus(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
    }

    void add(const std::string& name, const Bytes& bytes) {
        write_file(folder_ / name, bytes);
        // Reached only if the write did not throw, so a failed file is not counted.
        ++count_;
    }

    int count() const { return count_; }

private:
    fs::path folder_;
    int count_ = 0;
};

// A file as fuzz_open takes it: opened by the window under `extension`, and, for 8-bit samples,
// with CLAHE too and through the batch program, which other depths take without CLAHE.
void add_file(Corpus& corpus, const std::string& name, const std::string& extension,
              const Bytes& file, bool eight_bit) {
    // Puts the selector byte ahead of the file, the layout open_input takes apart again. For
    // ".tif" in the batch program without CLAHE it is 3 | 0x10 = 0x13.
    const auto seed = [&](bool batch, std::optional<double> clip) {
        Bytes bytes{open_selector(extension, batch, clip)};
        bytes.insert(bytes.end(), file.begin(), file.end());
        return bytes;
    };
    corpus.add(name, seed(false, std::nullopt));
    if (eight_bit) {
        // Both clips used here have to be entries of CLAHE_CLIPS: open_selector throws for any
        // other value, and that would end the whole run. An 8-bit file gives three seeds, a deeper
        // one two.
        corpus.add(name + "-clahe", seed(false, 1.0));
        corpus.add(name + "-batch-clahe", seed(true, 3.0));
    } else {
        corpus.add(name + "-batch", seed(true, std::nullopt));
    }
}

// The extension serves twice, to pick the encoder and to fill the selector, so a file under a
// foreign extension has to go through add_file directly. Whether it counts as 8-bit is read from
// the matrix before encoding.
void add_encoded(Corpus& corpus, const std::string& name, const std::string& extension,
                 const cv::Mat& image, const std::vector<int>& params = {}) {
    add_file(corpus, name, extension, encoded(extension, image, params), image.depth() == CV_8U);
}

void add_opencv_files(Corpus& corpus) {
    for (int type : {CV_8UC1, CV_8UC3}) {
        // OpenCV's type number in the name keeps the seeds of one loop apart.
        add_encoded(corpus, "jpeg-" + std::to_string(type), ".jpg", noise(13, 10, type));
    }
    // Seventeen columns are no multiple of 8, so the last blocks of a row lie partly outside the
    // picture.
    add_encoded(corpus, "jpeg-progressive", ".jpg", noise(24, 17, CV_8UC3),
                {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // An interval of 1 sets the restart markers as densely as they can be.
    add_encoded(corpus, "jpeg-restarts", ".jpg", noise(24, 17, CV_8UC3),
                {cv::IMWRITE_JPEG_RST_INTERVAL, 1, cv::IMWRITE_JPEG_QUALITY, 40});

    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}) {
        add_encoded(corpus, "png-" + std::to_string(type), ".png", noise(11, 13, type));
    }
    add_encoded(corpus, "png-one-pixel", ".png", noise(1, 1, CV_8UC3));
    add_encoded(corpus, "png-line", ".png", noise(1, 40, CV_8UC3));

    // Nine columns make rows of 9, 27 and 36 bytes. BMP rows are padded to a multiple of 4, so the
    // first two grow to 12 and 28, and the reader has padding to skip.
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        add_encoded(corpus, "bmp-" + std::to_string(type), ".bmp", noise(7, 9, type));
    }

    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4, CV_32FC1, CV_32FC3,
                     CV_32FC4, CV_64FC1}) {
        add_encoded(corpus, "tiff-" + std::to_string(type), ".tif", noise(10, 12, type));
    }
    // The value is TIFF's own compression code: 1 is none, and 8 in the next seed is deflate.
    add_encoded(corpus, "tiff-uncompressed", ".tif", noise(10, 12, CV_16UC3),
                {cv::IMWRITE_TIFF_COMPRESSION, 1});
    add_encoded(corpus, "tiff-deflate", ".tif", noise(10, 12, CV_8UC3),
                {cv::IMWRITE_TIFF_COMPRESSION, 8});
    add_encoded(corpus, "tiff-awkward-floats", ".tif", awkward_floats(CV_32FC3));
    add_encoded(corpus, "tiff-awkward-grey-floats", ".tif", awkward_floats(CV_32FC1));

    add_encoded(corpus, "webp-lossy", ".webp", noise(12, 16, CV_8UC3));
    add_encoded(corpus, "webp-alpha", ".webp", noise(12, 16, CV_8UC4));
    // A quality above 100 is how OpenCV is told to use WebP's lossless mode.
    add_encoded(corpus, "webp-lossless", ".webp", noise(12, 16, CV_8UC3),
                {cv::IMWRITE_WEBP_QUALITY, 101});

    add_encoded(corpus, "jp2-colour", ".jp2", noise(40, 36, CV_8UC3));
    add_encoded(corpus, "jp2-grey-16", ".jp2", noise(33, 35, CV_16UC1));

    add_encoded(corpus, "pgm-8", ".pgm", noise(5, 6, CV_8UC1));
    add_encoded(corpus, "pgm-16", ".pgm", noise(5, 6, CV_16UC1));
    // Turning the binary flag off writes the samples as decimal text, which takes a different path
    // through the reader than packed bytes.
    add_encoded(corpus, "pgm-ascii", ".pgm", noise(5, 6, CV_8UC1), {cv::IMWRITE_PXM_BINARY, 0});
    add_encoded(corpus, "ppm-8", ".ppm", noise(5, 6, CV_8UC3));
    add_encoded(corpus, "ppm-16", ".ppm", noise(5, 6, CV_16UC3));
    // At one bit a pixel, 11 columns take two bytes and leave 5 bits unused at the end of each
    // row.
    add_encoded(corpus, "pbm", ".pbm", noise(5, 11, CV_8UC1));
    add_encoded(corpus, "pam-colour", ".pam", noise(5, 6, CV_8UC3));
    // Without a tuple type OpenCV reads no four-channel PAM, and it writes none by default.
    add_encoded(corpus, "pam-alpha", ".pam", noise(5, 6, CV_8UC4),
                {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB_ALPHA});
    // These bytes come from no matrix, so the 8-bit flag is given by hand; it must match the
    // samples in the file.
    add_file(corpus, "pam-grey-alpha", ".pam", grey_alpha_pam(5, 6), true);

    add_encoded(corpus, "pfm-grey", ".pfm", noise(6, 5, CV_32FC1));
    add_encoded(corpus, "pfm-colour", ".pfm", noise(6, 5, CV_32FC3));
    add_encoded(corpus, "hdr", ".hdr", noise(6, 9, CV_32FC3));
    add_encoded(corpus, "sun-raster-grey", ".ras", noise(6, 5, CV_8UC1));
    add_encoded(corpus, "sun-raster-colour", ".ras", noise(6, 5, CV_8UC3));

    // Decoders go by the content, the header check and the encoder by the extension.
    add_file(corpus, "png-named-jpeg", ".jpg", encoded(".png", noise(8, 8, CV_8UC3)), true);
    // The flag follows the samples, not the extension: they are 16-bit, so this file gets a plain
    // batch seed and none with CLAHE.
    add_file(corpus, "tiff-named-png", ".png", encoded(".tif", noise(8, 8, CV_16UC3)), false);
    // The empty extension is the last entry of the list open_selector searches, index 15, so the
    // window's plain seed starts with 0x0F.
    add_file(corpus, "jpeg-unnamed", "", encoded(".jpg", noise(8, 8, CV_8UC3)), true);
}

// imwritemulti writes to a path, so the file takes a detour through `scratch`, which must already
// exist, and is removed once read back.
void add_multipage_tiff(Corpus& corpus, const fs::path& scratch) {
    const fs::path path = scratch / "pages.tif";
    // The pages differ in size and channel count, so a reader can't carry the first page's layout
    // over to the second.
    const std::vector<cv::Mat> pages = {noise(6, 7, CV_8UC3), noise(9, 4, CV_8UC1)};
    if (!cv::imwritemulti(path.string(), pages)) {
        throw std::runtime_error("OpenCV could not write a multi-page TIFF");
    }
    add_file(corpus, "tiff-pages", ".tif", read_file(path), true);
    fs::remove(path);
}

// The third argument of counting_rows is not a width but bytes per row: 6 grey-and-alpha pixels
// take 12 bytes at 8 bits a sample and 24 at 16 bits.
void add_handmade_pngs(Corpus& corpus) {
    add_file(corpus, "png-grey-alpha-8", ".png", png(6, 8, 4, counting_rows(5, 12, 7)), true);
    add_file(corpus, "png-grey-alpha-16", ".png", png(6, 16, 4, counting_rows(5, 24, 5)), false);
    // The wrap at 16 keeps every index inside the palette. tRNS covers the first two entries, with
    // alpha 0 and 128, and the entries it leaves out are opaque.
    add_file(corpus, "png-palette", ".png",
             png(9, 8, 3, counting_rows(4, 9, 1, 16), {{"PLTE", palette(16)}, {"tRNS", {0, 128}}}),
             true);
    // Eight pixels of 2 bits fill two bytes. Four colours cover all that 2 bits can hold, so no
    // wrap is needed here.
    add_file(corpus, "png-palette-2-bit", ".png",
             png(8, 2, 3, counting_rows(3, 2, 3), {{"PLTE", palette(4)}}), true);
    // Thirteen pixels of 1 bit need two bytes, the last three bits being unused.
    add_file(corpus, "png-grey-1-bit", ".png", png(13, 1, 0, counting_rows(4, 2, 9)), true);
    // For colour type 2, tRNS holds one colour as three 16-bit samples, hence six bytes although
    // the picture has 8-bit samples.
    add_file(corpus, "png-colour-key", ".png",
             png(4, 8, 2, counting_rows(3, 12, 3), {{"tRNS", {0, 0, 0, 0, 0, 0}}}), true);
}

void add_names(Corpus& corpus) {
    // Names with no stem, no extension, several dots, a trailing dot, capitals, a space or letters
    // beyond ASCII each bend the splitting of a name in another way.
    const std::vector<std::string> names = {
        "fundus.png", "fundus.jpg", "retina.tif",    "left eye.bmp", "scan.webp",
        "fundus.",    ".hidden",    "no-extension",  "a.b.c.ppm",    "..",
        "...",        "fundus.PNG", "ojo-ñandú.jpg", "photo.jp2",    "photo.unknown"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The name is the content, with no selector byte ahead of it. The file itself is numbered,
        // since an entry such as ".." could not be created under its own name.
        corpus.add("name-" + std::to_string(i), Bytes(names[i].begin(), names[i].end()));
    }
}

// Sources whose metadata a save carries: pictures in every carrying format with the program's
// own EXIF and XMP marks, each saved in every carrying format.
void add_metadata_sources(Corpus& corpus, const fs::path& scratch) {
    // The marked sources stay in this folder afterwards, so it must lie outside the corpus
    // folders, or they would be taken for seeds lacking a selector byte.
    fs::create_directories(scratch);
    cv::Mat image(16, 24, CV_8UC3);
    cv::randu(image, 0, 256);
    for (std::size_t from = 0; from < METADATA_FORMATS.size(); ++from) {
        const fs::path source = scratch / (std::string("marked") + METADATA_FORMATS[from]);
        // One marked source per format is enough: it is written and read once, then reused for
        // each saved format, which gives 4 * 4 = 16 seeds.
        write_image_file(source, image, Overwrite::replace,
                         {fs::path(), EnhanceSettings{0.3, 0.5, 0.07, 1.5}});
        const Bytes file = read_file(source);
        for (std::size_t to = 0; to < METADATA_FORMATS.size(); ++to) {
            // The order of arguments matters, source first: from 3 to 1 gives 3 | 1 << 2 = 7, and
            // metadata_input then names the source with format 3.
            Bytes bytes{metadata_selector(from, to)};
            bytes.insert(bytes.end(), file.begin(), file.end());
            corpus.add("marked-" + std::to_string(from) + "-" + std::to_string(to), bytes);
        }
    }
}

// Smooth slopes over most of the sample type's range, a different one for each frame.
cv::Mat slope(int rows, int cols, int type, int frame) {
    cv::Mat image(rows, cols, type);
    const double high = CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535;
    // The view shares the picture's memory and counts samples, not pixels, so the channels of one
    // pixel differ by a step too.
    cv::Mat samples = image.reshape(1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < samples.cols; ++x) {
            // The level must stay below 1 or the casts below would leave the sample's range. That
            // holds for frames 0 to 2: 3 * frame may add at most 6 to a largest x + y of cols +
            // rows - 2. For 24 x 24 grey, frame 0 ends at 46 / 54, or 217 of 255.
            const double level = (x + y + 3.0 * frame) / (samples.cols + rows + 6.0);
            if (CV_MAT_DEPTH(type) == CV_8U) {
                samples.at<uchar>(y, x) = static_cast<uchar>(level * high);
            } else {
                samples.at<ushort>(y, x) = static_cast<ushort>(level * high);
            }
        }
    }
    return image;
}

// One row of the table in add_dicom_instances. `depth` is OpenCV's depth of the samples as
// generated and `bits_stored` how many of their bits are declared in use, such as 12 in CV_16U.
struct DicomSeed {
    const char* name;
    const char* syntax;
    const char* photometric;
    // 0 keeps the colours of a pixel together, 1 stores one colour plane after another.
    int planar;
    int depth;
    int bits_stored;
    int frames;
};

// 8 x 6 pixels, but JPEG 2000's least, 24 x 24 (dicom_samples.h).
std::vector<cv::Mat> dicom_frames(const DicomSeed& seed) {
    // The seed's fields are bare pointers, on which == would compare addresses. As std::string
    // both this and the syntax are compared by their text.
    const std::string photometric = seed.photometric;
    // A palette picture counts as grey because its samples are indices, one to a pixel; the
    // colours come from the table.
    const bool grey = photometric == "MONOCHROME1" || photometric == "MONOCHROME2" ||
                      photometric == "PALETTE COLOR";
    const std::string syntax = seed.syntax;
    const bool jpeg_2000 = syntax == JPEG_2000 || syntax == JPEG_2000_LOSSLESS;
    std::vector<cv::Mat> frames;
    for (int frame = 0; frame < seed.frames; ++frame) {
        // noise depends on shape and type alone, so both frames of a stereo pair get the same
        // picture, while slope shifts with the frame number.
        const int type = CV_MAKETYPE(seed.depth, grey ? 1 : 3);
        // GDCM's JPEG 2000 encoder fails on noise it cannot compress below the raw size.
        cv::Mat picture = jpeg_2000 ? slope(24, 24, type, frame) : noise(6, 8, type);
        // Brings samples drawn over 16 bits down to the declared ones: 12 bits divide by 1 << 4 =
        // 16, so 40000 becomes 2500.
        if (seed.bits_stored < 16 && seed.depth == CV_16U) {
            picture /= 1 << (16 - seed.bits_stored);
        }
        if (photometric == "PALETTE COLOR" && seed.depth == CV_16U) {
            picture /= 16;  // the default palette's 4096 entries
        }
        frames.push_back(picture);
    }
    return frames;
}

// What other makers write: signed samples, no Number of Frames, lossy JPEG named RGB, 16-bit
// colour in RLE over several frames, uncompressed YBR_FULL_422, and DCMTK's JPEG streams of
// untransformed RGB (an Adobe marker, or none) when its tools are at hand.
void add_odd_dicom_instances(Corpus& corpus, const fs::path& path) {
    // All samples go through the same path, each overwriting the last, so a file has to be read
    // back before the next one is written.
    const auto add = [&](const std::string& name, const DicomSample& sample) {
        write_dicom_sample(path, sample);
        corpus.add("dicom-" + name, read_file(path));
    };
    for (const int bits : {12, 16}) {
        DicomSample sample;
        sample.frames = {noise(6, 8, CV_16U)};
        sample.photometric = "MONOCHROME2";
        sample.bits_stored = bits;
        sample.signed_samples = true;
        sample.sop_class = OP_16_BIT_SOP_CLASS;
        add("signed-" + std::to_string(bits), sample);
    }
    // What isn't set here keeps DicomSample's defaults, so each of these instances departs from a
    // default one just in the fields named.
    DicomSample single;
    single.frames = {noise(6, 8, CV_8UC3)};
    single.number_of_frames = false;
    single.series_laterality = "B";
    add("no-number-of-frames", single);
    DicomSample named_rgb;
    named_rgb.frames = {noise(8, 8, CV_8UC3)};
    named_rgb.transfer_syntax = JPEG_BASELINE;
    add("jpeg-baseline-named-rgb", named_rgb);
    DicomSample rle;
    rle.frames = {noise(6, 8, CV_16UC3), noise(6, 8, CV_16UC3)};
    rle.transfer_syntax = RLE;
    rle.planar_configuration = 1;
    rle.sop_class = OP_16_BIT_SOP_CLASS;
    add("rle-rgb-16-two-frames", rle);
    // The width has to be even, as 4:2:2 shares one pair of chroma values between two neighbouring
    // pixels.
    DicomSample ybr;
    ybr.frames = {noise(6, 8, CV_8UC3)};
    ybr.photometric = "YBR_FULL_422";
    add("explicit-ybr-full-422", ybr);
    DicomSample raw;
    raw.frames = {noise(8, 8, CV_8UC3)};
    // This instance is no seed itself: it is the uncompressed input for the dcmcjpeg runs below.
    write_dicom_sample(path, raw);
    const fs::path jpeg = path.parent_path() / "dcmtk.dcm";
    for (const auto& [name, options] :
         {std::pair<const char*, const char*>{"dcmtk-jpeg-rgb-adobe", "+eb +cr"},
          {"dcmtk-jpeg-ycbcr-jfif", "+eb +cy"},
          {"dcmtk-jpeg-extended-rgb", "+ee +cr"}}) {
        const std::string command = std::string("dcmcjpeg ") + options + " '" + path.string() +
                                    "' '" + jpeg.string() + "' >/dev/null 2>&1";
        // A missing tool makes the shell return a non-zero status, just as a failed conversion
        // does. The seed is then skipped without a word, so the number of DICOM seeds can differ
        // between machines.
        if (std::system(command.c_str()) == 0) {
            corpus.add(std::string("dicom-") + name, read_file(jpeg));
        }
    }
    // Removing a path that doesn't exist is no error, so this also holds when no conversion ran.
    fs::remove(jpeg);
}

void add_dicom_instances(Corpus& corpus, const fs::path& scratch) {
    // Columns follow DicomSeed: name, transfer syntax, photometric kind, planar configuration,
    // depth, bits stored, frames. The name becomes part of the seed's file name, so it must be
    // unique, here and among the odd instances.
    const DicomSeed seeds[] = {
        {"implicit-rgb", IMPLICIT_LITTLE, "RGB", 0, CV_8U, 8, 1},
        {"explicit-rgb", EXPLICIT_LITTLE, "RGB", 0, CV_8U, 8, 1},
        {"explicit-rgb-planar", EXPLICIT_LITTLE, "RGB", 1, CV_8U, 8, 1},
        {"explicit-rgb-16", EXPLICIT_LITTLE, "RGB", 0, CV_16U, 16, 1},
        {"explicit-stereo-pair", EXPLICIT_LITTLE, "RGB", 0, CV_8U, 8, 2},
        {"deflated-rgb", DEFLATED, "RGB", 0, CV_8U, 8, 1},
        {"explicit-ybr-full", EXPLICIT_LITTLE, "YBR_FULL", 0, CV_8U, 8, 1},
        {"explicit-ybr-full-planar", EXPLICIT_LITTLE, "YBR_FULL", 1, CV_8U, 8, 1},
        {"explicit-monochrome1", EXPLICIT_LITTLE, "MONOCHROME1", 0, CV_8U, 8, 1},
        {"explicit-monochrome2-12", EXPLICIT_LITTLE, "MONOCHROME2", 0, CV_16U, 12, 1},
        {"explicit-palette", EXPLICIT_LITTLE, "PALETTE COLOR", 0, CV_8U, 8, 1},
        {"explicit-palette-16", EXPLICIT_LITTLE, "PALETTE COLOR", 0, CV_16U, 16, 1},
        {"rle-rgb", RLE, "RGB", 1, CV_8U, 8, 1},
        {"rle-ybr-full", RLE, "YBR_FULL", 1, CV_8U, 8, 1},
        {"rle-monochrome2-16", RLE, "MONOCHROME2", 0, CV_16U, 16, 1},
        {"rle-palette", RLE, "PALETTE COLOR", 0, CV_8U, 8, 1},
        {"jpeg-baseline-ybr-full-422", JPEG_BASELINE, "YBR_FULL_422", 0, CV_8U, 8, 1},
        {"jpeg-baseline-stereo-pair", JPEG_BASELINE, "YBR_FULL_422", 0, CV_8U, 8, 2},
        {"jpeg-baseline-monochrome2", JPEG_BASELINE, "MONOCHROME2", 0, CV_8U, 8, 1},
        {"jpeg-extended-ybr-full-422", JPEG_EXTENDED, "YBR_FULL_422", 0, CV_8U, 8, 1},
        {"jpeg-extended-monochrome2-12", JPEG_EXTENDED, "MONOCHROME2", 0, CV_16U, 12, 1},
        {"jpeg-lossless-rgb", JPEG_LOSSLESS_SV1, "RGB", 0, CV_8U, 8, 1},
        {"jpeg-lossless-ybr-full", JPEG_LOSSLESS_SV1, "YBR_FULL", 0, CV_8U, 8, 1},
        {"jpeg-lossless-monochrome2-16", JPEG_LOSSLESS_SV1, "MONOCHROME2", 0, CV_16U, 16, 1},
        {"jpeg-lossless-palette", JPEG_LOSSLESS_SV1, "PALETTE COLOR", 0, CV_8U, 8, 1},
        {"jpeg-ls-rgb", JPEG_LS_LOSSLESS, "RGB", 0, CV_8U, 8, 1},
        {"jpeg-ls-monochrome2-16", JPEG_LS_LOSSLESS, "MONOCHROME2", 0, CV_16U, 16, 1},
        {"jpeg-ls-near-rgb", JPEG_LS_NEAR, "RGB", 0, CV_8U, 8, 1},
        {"jpeg-ls-near-monochrome2", JPEG_LS_NEAR, "MONOCHROME2", 0, CV_8U, 8, 1},
        {"jpeg-2000-lossless-rgb", JPEG_2000_LOSSLESS, "RGB", 0, CV_8U, 8, 1},
        {"jpeg-2000-lossless-ybr-rct", JPEG_2000_LOSSLESS, "YBR_RCT", 0, CV_8U, 8, 1},
        {"jpeg-2000-lossless-monochrome2-16", JPEG_2000_LOSSLESS, "MONOCHROME2", 0, CV_16U, 16, 1},
        {"jpeg-2000-ybr-ict", JPEG_2000, "YBR_ICT", 0, CV_8U, 8, 1},
        {"jpeg-2000-monochrome2", JPEG_2000, "MONOCHROME2", 0, CV_8U, 8, 1},
    };
    fs::create_directories(scratch);
    const fs::path path = scratch / "instance.dcm";
    for (const DicomSeed& seed : seeds) {
        DicomSample sample;
        sample.frames = dicom_frames(seed);
        sample.transfer_syntax = seed.syntax;
        sample.photometric = seed.photometric;
        sample.planar_configuration = seed.planar;
        sample.bits_stored = seed.bits_stored;
        // The class has to follow the sample depth, not the bits stored: a 12-bit picture is held
        // in CV_16U and so takes the 16-bit class.
        sample.sop_class = seed.depth == CV_8U ? OP_8_BIT_SOP_CLASS : OP_16_BIT_SOP_CLASS;
        // The two-frame rows stand for stereo pairs, and those carry a side and a date as well.
        sample.laterality = seed.frames == 2 ? "R" : "";
        sample.acquisition_date = seed.frames == 2 ? "20240315" : "";
        write_dicom_sample(path, sample);
        corpus.add(std::string("dicom-") + seed.name, read_file(path));
    }
    // Hands over the same scratch file, whose present content is no longer needed once the loop
    // has read it back.
    add_odd_dicom_instances(corpus, path);
    // These writers build a whole file from nothing but a path, so they can sit in a table of
    // function pointers. Their names carry the "dicom-" prefix already, because they go to the
    // corpus directly.
    const std::pair<const char*, void (*)(const fs::path&)> damaged[] = {
        {"dicom-cut-short", write_dicom_cut_short},
        {"dicom-32-bit", write_dicom_32_bit},
        {"dicom-1-bit", write_dicom_1_bit},
        {"dicom-media-directory", write_dicom_media_directory},
        {"dicom-wrong-length", write_dicom_wrong_length},
        {"dicom-without-pixels", write_dicom_without_pixels},
        {"dicom-huge-declared", write_dicom_huge_declared},
    };
    for (const auto& [name, write] : damaged) {
        write(path);
        corpus.add(name, read_file(path));
    }
    fs::remove(path);
}

}  // namespace
}  // namespace nivelux

// Exit status 2 means wrong usage and 1 a failure on the way. Seeds written before a failure stay
// on disk, so a non-zero status can leave partial corpora behind.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path out = argv[1];
        // Creating this corpus also creates OUT, which add_multipage_tiff then uses as its scratch
        // folder and does not create itself, so this line has to come first.
        nivelux::Corpus open(out / "fuzz_open");
        nivelux::add_opencv_files(open);
        nivelux::add_multipage_tiff(open, out);
        nivelux::add_handmade_pngs(open);
        nivelux::Corpus names(out / "fuzz_names");
        nivelux::add_names(names);
        nivelux::Corpus metadata(out / "fuzz_metadata");
        // The scratch folders lie beside the corpora, not inside them, so that a fuzz target
        // pointed at a corpus folder doesn't pick up raw files.
        nivelux::add_metadata_sources(metadata, out / "metadata-scratch");
        nivelux::Corpus dicom(out / "fuzz_dicom");
        nivelux::add_dicom_instances(dicom, out / "dicom-scratch");
        std::printf(
            "%d seeds for fuzz_open, %d for fuzz_names, %d for fuzz_metadata, %d for "
            "fuzz_dicom\n",
            open.count(), names.count(), metadata.count(), dicom.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
