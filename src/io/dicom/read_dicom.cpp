#include "io/dicom/read_dicom.h"

#include <gdcmAttribute.h>
#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageChangePhotometricInterpretation.h>
#include <gdcmImageChangePlanarConfiguration.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "io/dicom/dicom_file.h"
#include "io/dicom/dicom_lengths.h"
#include "io/dicom/dicom_pixel_forms.h"
#include "io/dicom/dicom_text.h"
#include "io/raster/widen_grey.h"
#include "system/run_in_child.h"
#include "system/write_all.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

const gdcm::Tag PIXEL_DATA(0x7fe0, 0x0010);

// GDCM reports what it makes of odd files on standard error; the program says why a file failed
// in its own words, and the batch would take GDCM's lines for the file's own warnings.
void silence_gdcm() {
    static const bool silenced = [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        return true;
    }();
    (void)silenced;
}

// A child's standard error goes nowhere: GDCM's assertions and libjpeg's complaints name GDCM's
// source files and lines, or a precision it tries before the right one, and the batch would take
// them for the file's own warnings. The child says why it failed by its answer alone.
void quiet_standard_error() {
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
}

// In the child: GDCM silenced, its standard error too.
void in_child() {
    quiet_standard_error();
    silence_gdcm();
}

bool is_deflated(const fs::path& path) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    return reader.ReadUpToTag(gdcm::Tag(0x0008, 0x0000)) &&
           reader.GetFile().GetHeader().GetDataSetTransferSyntax() ==
               gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian;
}

enum class Lengths { within_file, past_its_end, unreadable };

// GDCM makes room for each value as long as its element says before reading it, so a damaged
// length would have it claim gigabytes for a small file. A first pass passes over every value
// without reading it, and must end within the file. GDCM cannot pass over the values of a
// deflated data set, whose lengths count inflated bytes anyway: those are read as they are.
Lengths lengths_of(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return Lengths::unreadable;
    }
    switch (dicom_file_lengths(path)) {
        case DicomLengths::within_file:
            return Lengths::within_file;
        case DicomLengths::past_its_end:
            return Lengths::past_its_end;
        case DicomLengths::damaged:
            return Lengths::unreadable;
        case DicomLengths::not_walked:
            break;
    }
    if (is_deflated(path)) {
        return Lengths::within_file;
    }
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.ReadSelectedTags({PIXEL_DATA}, false)) {
        return Lengths::unreadable;
    }
    return reader.GetStreamCurrentPosition() <= size ? Lengths::within_file : Lengths::past_its_end;
}

bool lengths_within_file(const fs::path& path) {
    return lengths_of(path) == Lengths::within_file;
}

// A number held as text (IS) in the data set; `fallback` when absent or not one.
long number_of(const gdcm::DataSet& data, const gdcm::Tag& tag, long fallback) {
    const std::string text = dicom_text(data, tag);
    if (text.empty()) {
        return fallback;
    }
    try {
        std::size_t used = 0;
        const long parsed = std::stol(text, &used);
        return used == text.size() ? parsed : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// The header's US values are read by GDCM's own typed attributes, which know the byte order of
// the file's transfer syntax.
template <std::uint16_t Group, std::uint16_t Element>
long us_value(const gdcm::DataSet& data, long fallback) {
    const gdcm::Tag tag(Group, Element);
    if (!data.FindDataElement(tag) || data.GetDataElement(tag).IsEmpty()) {
        return fallback;
    }
    gdcm::Attribute<Group, Element> attribute;
    attribute.SetFromDataSet(data);
    return attribute.GetValue();
}

std::optional<DicomHeader> header_of(const gdcm::DataSet& data) {
    DicomHeader header;
    header.rows = static_cast<int>(us_value<0x0028, 0x0010>(data, 0));
    header.columns = static_cast<int>(us_value<0x0028, 0x0011>(data, 0));
    header.samples_per_pixel = static_cast<int>(us_value<0x0028, 0x0002>(data, 1));
    header.bits_allocated = static_cast<int>(us_value<0x0028, 0x0100>(data, 8));
    const long frames = number_of(data, gdcm::Tag(0x0028, 0x0008), 1);
    if (header.rows <= 0 || header.columns <= 0 || frames < 1 ||
        frames > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    header.frames = static_cast<int>(frames);
    return header;
}

// "OD", "OS" or "OU" from the image's laterality, or the series' when the image gives none.
std::string laterality_of(const gdcm::DataSet& data) {
    std::string side = dicom_text(data, gdcm::Tag(0x0020, 0x0062));
    if (side.empty()) {
        side = dicom_text(data, gdcm::Tag(0x0020, 0x0060));
    }
    if (side == "R") {
        return "OD";
    }
    if (side == "L") {
        return "OS";
    }
    if (side == "B") {
        return "OU";
    }
    return {};
}

// "YYYY-MM-DD" from the acquisition's date and time, or its date alone.
std::string acquisition_date_of(const gdcm::DataSet& data) {
    std::string date = dicom_text(data, gdcm::Tag(0x0008, 0x002a)).substr(0, 8);
    if (date.size() < 8) {
        date = dicom_text(data, gdcm::Tag(0x0008, 0x0022)).substr(0, 8);
    }
    if (date.size() != 8 || !std::all_of(date.begin(), date.end(), ::isdigit)) {
        return {};
    }
    return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

using ImagePointer = gdcm::SmartPointer<gdcm::Image>;

// GDCM's filters hold their input by a counted pointer, so every picture handed to one lives on
// the heap under such a pointer of its own; the filter's output is copied out before it goes.
template <typename Filter>
bool run_filter(Filter& filter, bool (Filter::*step)(), ImagePointer& image) {
    filter.SetInput(*image);
    if (!(filter.*step)()) {
        return false;
    }
    image = new gdcm::Image(filter.GetOutput());
    return true;
}

// The pixels as raw samples, one frame after the other, interleaved, in RGB or grey: whatever
// the file's transfer syntax, colour space, palette or planar configuration.
bool to_plain_samples(ImagePointer& image) {
    if (image->GetTransferSyntax() == gdcm::TransferSyntax::RLELossless && !decode_rle(*image)) {
        return false;
    }
    if (!image->GetTransferSyntax().IsEncapsulated() &&
        image->GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::YBR_FULL_422 &&
        !widen_ybr_full_422(*image)) {
        return false;
    }
    name_lossy_jpeg_colour(*image);
    const gdcm::TransferSyntax syntax = image->GetTransferSyntax();
    if (syntax.IsEncapsulated() || syntax == gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
        if (!run_filter(change, &gdcm::ImageChangeTransferSyntax::Change, image)) {
            return false;
        }
    }
    if (image->GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::PALETTE_COLOR) {
        gdcm::ImageApplyLookupTable apply;
        if (!run_filter(apply, &gdcm::ImageApplyLookupTable::Apply, image)) {
            return false;
        }
    }
    if (image->GetPlanarConfiguration() != 0) {
        gdcm::ImageChangePlanarConfiguration change;
        change.SetPlanarConfiguration(0);
        if (!run_filter(change, &gdcm::ImageChangePlanarConfiguration::Change, image)) {
            return false;
        }
    }
    if (image->GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::YBR_FULL) {
        gdcm::ImageChangePhotometricInterpretation change;
        change.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::RGB);
        if (!run_filter(change, &gdcm::ImageChangePhotometricInterpretation::Change, image)) {
            return false;
        }
    }
    return true;
}

bool is_colour(gdcm::PhotometricInterpretation::PIType kind) {
    return kind == gdcm::PhotometricInterpretation::RGB ||
           kind == gdcm::PhotometricInterpretation::YBR_ICT ||
           kind == gdcm::PhotometricInterpretation::YBR_RCT;
}

bool is_grey(gdcm::PhotometricInterpretation::PIType kind) {
    return kind == gdcm::PhotometricInterpretation::MONOCHROME1 ||
           kind == gdcm::PhotometricInterpretation::MONOCHROME2;
}

// Keeps the stored bits of each sample, made unsigned with bright as the larger value: signed
// samples are moved up by half the range, and MONOCHROME1, where zero is white, is turned over.
// Samples of fewer bits than their container (12 in 16, say) are then stretched over the whole
// container, as every 16-bit photo's are: the view shows them at their brightness, and CLAHE
// spreads lightness within their range rather than past it. The writer of a derived instance
// brings them back to the stored bits. A plain loop: OpenCV's parallel forEach would run on
// threads a thread sanitizer cannot see into.
template <typename Sample>
void to_full_range(cv::Mat& frame, int bits_stored, bool is_signed, bool inverted) {
    const int top = (1 << bits_stored) - 1;
    const int half = 1 << (bits_stored - 1);
    const double stretch = static_cast<double>(std::numeric_limits<Sample>::max()) / top;
    const bool full = bits_stored == std::numeric_limits<Sample>::digits;
    for (int y = 0; y < frame.rows; ++y) {
        Sample* row = frame.ptr<Sample>(y);
        for (int x = 0; x < frame.cols * frame.channels(); ++x) {
            int value = row[x] & top;
            if (is_signed) {
                value ^= half;  // two's complement in bits_stored bits, moved up by half
            }
            value = inverted ? top - value : value;
            row[x] = static_cast<Sample>(full ? value : std::lround(value * stretch));
        }
    }
}

// One frame as the program works on pictures: BGR, grey widened to three equal channels.
cv::Mat picture_of(cv::Mat frame, bool grey) {
    if (grey) {
        return widen_grey(frame);
    }
    cv::Mat bgr;
    cv::cvtColor(frame, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// What the child that decodes an instance hands back before the samples themselves: raw samples
// of every frame, one after the other, interleaved RGB or grey, and the facts of the instance.
struct SamplesHeader {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t frames = 0;
    std::int32_t samples = 0;
    std::int32_t bits_allocated = 0;
    std::int32_t bits_stored = 0;
    std::int32_t is_signed = 0;
    std::int32_t inverted = 0;
    char laterality[4] = {};
    char acquisition_date[12] = {};
    std::uint64_t bytes = 0;
};

template <std::size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    text.copy(field, N - 1);
}

// The frames GDCM found in the pixel data, which a damaged Number of Frames (one GDCM reads as a
// number where the header's reading finds none) can make other than the header's count.
int frames_of(const gdcm::Image& image) {
    const unsigned int* dimensions = image.GetDimensions();
    return image.GetNumberOfDimensions() == 3 && dimensions != nullptr
               ? static_cast<int>(dimensions[2])
               : 1;
}

// In the child: GDCM reads and decodes the file and the samples go to `answer_fd`.
bool decode_samples(const fs::path& path, bool lengths_checked, int answer_fd) {
    in_child();
    if (!lengths_checked && !lengths_within_file(path)) {
        return false;
    }
    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read()) {
        return false;
    }
    ImagePointer image = new gdcm::Image(reader.GetImage());
    const std::optional<DicomHeader> header = header_of(reader.GetFile().GetDataSet());
    if (!header || !to_plain_samples(image)) {
        return false;
    }
    const unsigned int* dimensions = image->GetDimensions();
    if (dimensions == nullptr || dimensions[0] != unsigned(header->columns) ||
        dimensions[1] != unsigned(header->rows) || frames_of(*image) != header->frames) {
        return false;
    }
    const gdcm::PixelFormat format = image->GetPixelFormat();
    const gdcm::PhotometricInterpretation::PIType kind = image->GetPhotometricInterpretation();
    SamplesHeader answer;
    answer.rows = header->rows;
    answer.columns = header->columns;
    answer.frames = header->frames;
    answer.samples = format.GetSamplesPerPixel();
    answer.bits_allocated = format.GetBitsAllocated();
    answer.bits_stored = format.GetBitsStored();
    answer.is_signed = format.GetPixelRepresentation() == 1;
    answer.inverted = kind == gdcm::PhotometricInterpretation::MONOCHROME1;
    const bool known =
        (is_grey(kind) && answer.samples == 1) || (is_colour(kind) && answer.samples == 3);
    if (!known || (answer.bits_allocated != 8 && answer.bits_allocated != 16) ||
        answer.frames < 1) {
        return false;
    }
    answer.bytes = static_cast<std::uint64_t>(answer.rows) * answer.columns * answer.samples *
                   (answer.bits_allocated / 8) * answer.frames;
    std::vector<char> buffer(image->GetBufferLength());
    if (buffer.size() < answer.bytes || !image->GetBuffer(buffer.data())) {
        return false;
    }
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    copy_text(answer.laterality, laterality_of(data));
    copy_text(answer.acquisition_date, acquisition_date_of(data));
    return write_all(answer_fd, &answer, sizeof answer) &&
           write_all(answer_fd, buffer.data(), answer.bytes);
}

// The child's answer, when it holds what its header says and nothing else.
std::optional<SamplesHeader> header_of_answer(const std::string& answer) {
    SamplesHeader header;
    if (answer.size() < sizeof header) {
        return std::nullopt;
    }
    std::memcpy(&header, answer.data(), sizeof header);
    const bool sane = header.rows > 0 && header.columns > 0 && header.frames > 0 &&
                      (header.samples == 1 || header.samples == 3) &&
                      (header.bits_allocated == 8 || header.bits_allocated == 16) &&
                      header.bits_stored >= 1 && header.bits_stored <= header.bits_allocated;
    const std::uint64_t expected = static_cast<std::uint64_t>(header.rows) * header.columns *
                                   header.samples * (header.bits_allocated / 8) * header.frames;
    if (!sane || header.bytes != expected || answer.size() - sizeof header != expected) {
        return std::nullopt;
    }
    header.laterality[sizeof header.laterality - 1] = '\0';
    header.acquisition_date[sizeof header.acquisition_date - 1] = '\0';
    return header;
}

// In the caller: the frames as the program works on pictures.
DecodedImage pictures_of(const std::string& answer) {
    const std::optional<SamplesHeader> header = header_of_answer(answer);
    if (!header) {
        return {};
    }
    const int depth = header->bits_allocated == 8 ? CV_8U : CV_16U;
    const std::size_t frame_bytes = header->bytes / header->frames;
    const char* samples = answer.data() + sizeof(SamplesHeader);
    DecodedImage decoded;
    decoded.grey = header->samples == 1;
    for (int i = 0; i < header->frames; ++i) {
        cv::Mat frame = cv::Mat(header->rows, header->columns, CV_MAKETYPE(depth, header->samples),
                                const_cast<char*>(samples + frame_bytes * i))
                            .clone();
        if (depth == CV_16U) {
            to_full_range<std::uint16_t>(frame, header->bits_stored, header->is_signed,
                                         header->inverted);
        } else {
            to_full_range<std::uint8_t>(frame, header->bits_stored, header->is_signed,
                                        header->inverted);
        }
        cv::Mat picture = picture_of(frame, decoded.grey);
        if (i == 0) {
            decoded.image = picture;
        } else {
            decoded.further_frames.push_back(picture);
        }
    }
    DicomFacts facts;
    facts.frames = header->frames;
    facts.bits_stored = header->bits_stored;
    facts.laterality = header->laterality;
    facts.acquisition_date = header->acquisition_date;
    decoded.dicom = facts;
    return decoded;
}

// GDCM stops the process on the assertions of its own that a damaged file can trip: it reads
// outside input only in a child process, whose death says no more than that the file is damaged.
constexpr int HEADER_SECONDS = 10;
constexpr int ATTEMPTS = 3;
constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// What reading an instance may take: its header a little more than the file; a decode, the
// decoded frames several times over (the codec's planes, GDCM's buffer, the answer), and the
// file's bytes twice.
std::size_t file_bytes(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

std::size_t header_memory(const fs::path& path) {
    constexpr std::size_t BASE = std::size_t{256} << 20;
    return BASE + 2 * file_bytes(path);
}

// A decode of a large instance, in JPEG 2000 say, takes seconds a frame; ten times that, and some,
// is only reached by a child that cannot work at all.
int decode_seconds(const DicomHeader& header) {
    constexpr int BASE = 30;
    constexpr double PER_MEGAPIXEL = 4.0;
    const double megapixels =
        static_cast<double>(header.rows) * header.columns * header.frames / 1e6;
    return BASE + static_cast<int>(std::min(megapixels * PER_MEGAPIXEL, 3600.0));
}

std::size_t decode_memory(const fs::path& path, const DicomHeader& header) {
    constexpr std::size_t BASE = std::size_t{512} << 20;
    constexpr std::size_t DECODED_COPIES = 8;
    const std::size_t decoded = static_cast<std::size_t>(header.rows) * header.columns * 3 *
                                (header.bits_allocated > 8 ? 2 : 1) * header.frames;
    return BASE + DECODED_COPIES * decoded + 2 * file_bytes(path);
}

std::optional<DicomHeader> header_in_child(const fs::path& path, int answer_fd) {
    in_child();
    if (!lengths_within_file(path)) {
        return std::nullopt;
    }
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.ReadUpToTag(PIXEL_DATA)) {
        return std::nullopt;
    }
    const std::optional<DicomHeader> header = header_of(reader.GetFile().GetDataSet());
    if (header && !write_all(answer_fd, &*header, sizeof *header)) {
        return std::nullopt;
    }
    return header;
}

std::string failure_cause_in_child(const fs::path& path) {
    in_child();
    switch (lengths_of(path)) {
        case Lengths::within_file:
            break;
        case Lengths::past_its_end:
            return "DICOM data cut short";
        case Lengths::unreadable:
            return "damaged DICOM data";
    }
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read()) {
        return "damaged DICOM data";
    }
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    if (!data.FindDataElement(PIXEL_DATA) || !header_of(data)) {
        return "no picture in the DICOM file";
    }
    const long bits = us_value<0x0028, 0x0100>(data, 8);
    if (bits == 1) {
        return "1-bit samples (a segmentation, not a photo)";
    }
    if (bits > 16) {
        return std::to_string(bits) + "-bit samples, more than the 16 this program reads";
    }
    // The decode once more: a child GDCM stops on the way leaves no answer, and the file is
    // damaged rather than of a kind this program does not read.
    gdcm::ImageReader images;
    images.SetFileName(path.c_str());
    if (!images.Read()) {
        return "damaged DICOM data: GDCM cannot read its pixels";
    }
    ImagePointer image = new gdcm::Image(images.GetImage());
    const std::optional<DicomHeader> header = header_of(data);
    if (header && frames_of(*image) != header->frames) {
        return "damaged DICOM data: its Number of Frames does not count the frames of its pixels";
    }
    to_plain_samples(image);
    return "DICOM pixels this program cannot decode";
}

// The header as the walk over the file's elements found it, or nothing when it declares no
// picture.
std::optional<DicomHeader> header_of_walk(const WalkedPicture& picture) {
    if (picture.rows <= 0 || picture.columns <= 0 || picture.frames < 1 ||
        picture.frames > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    DicomHeader header;
    header.rows = static_cast<int>(picture.rows);
    header.columns = static_cast<int>(picture.columns);
    header.frames = static_cast<int>(picture.frames);
    header.samples_per_pixel = static_cast<int>(picture.samples_per_pixel);
    header.bits_allocated = static_cast<int>(picture.bits_allocated);
    header.lengths_checked = true;
    return header;
}

}  // namespace

// The walk over the file's elements reads no value GDCM would make room for, and tells a length
// past the file's end and the header alike without a child; GDCM reads in a child only the files
// the walk cannot start on (no file meta information) or go through (a deflated data set).
std::optional<DicomHeader> read_dicom_header(const fs::path& path) {
    const DicomWalk walked = walk_dicom_file(path);
    switch (walked.lengths) {
        case DicomLengths::past_its_end:
        case DicomLengths::damaged:
            return std::nullopt;
        case DicomLengths::within_file:
            return header_of_walk(walked.picture);
        case DicomLengths::not_walked:
            break;
    }
    const std::optional<std::string> answer =
        run_in_child([&](int fd) { return header_in_child(path, fd).has_value(); },
                     sizeof(DicomHeader), HEADER_SECONDS, header_memory(path), ATTEMPTS);
    if (!answer || answer->size() != sizeof(DicomHeader)) {
        return std::nullopt;
    }
    DicomHeader header;
    std::memcpy(&header, answer->data(), sizeof header);
    // The child checked the lengths (lengths_within_file) before GDCM read the header.
    header.lengths_checked = true;
    if (header.rows <= 0 || header.columns <= 0 || header.frames < 1) {
        return std::nullopt;
    }
    return header;
}

DecodedImage decode_dicom(const fs::path& path) {
    try {
        const std::optional<DicomHeader> header = read_dicom_header(path);
        return header ? decode_dicom(path, *header) : DecodedImage();
    } catch (const std::exception&) {
        return {};
    }
}

DecodedImage decode_dicom(const fs::path& path, const DicomHeader& header) {
    try {
        const std::optional<std::string> answer =
            run_in_child([&](int fd) { return decode_samples(path, header.lengths_checked, fd); },
                         NO_LIMIT, decode_seconds(header), decode_memory(path, header), ATTEMPTS);
        return answer ? pictures_of(*answer) : DecodedImage();
    } catch (const std::exception&) {
        // cv::Exception for a frame OpenCV refuses, or std::bad_alloc.
        return {};
    }
}

bool dicom_lengths_within_file(const fs::path& path) {
    silence_gdcm();
    try {
        return lengths_within_file(path);
    } catch (const std::exception&) {
        return false;
    }
}

std::string dicom_failure_cause(const fs::path& path) {
    constexpr std::size_t MOST_CAUSE = 200;
    switch (dicom_file_lengths(path)) {
        case DicomLengths::past_its_end:
            return "DICOM data cut short";
        case DicomLengths::damaged:
            return "damaged DICOM data: its elements do not nest as DICOM's do";
        case DicomLengths::within_file:
        case DicomLengths::not_walked:
            break;
    }
    const std::optional<DicomHeader> header = read_dicom_header(path);
    const std::size_t memory = header ? decode_memory(path, *header) : header_memory(path);
    const int seconds = header ? decode_seconds(*header) : HEADER_SECONDS;
    const std::optional<std::string> answer = run_in_child(
        [&](int fd) {
            const std::string cause = failure_cause_in_child(path);
            return write_all(fd, cause.data(), cause.size());
        },
        MOST_CAUSE, seconds, memory, ATTEMPTS);
    // A child that died on the file (GDCM stops the process on assertions of its own) leaves no
    // cause but that.
    return answer && !answer->empty() ? *answer : "damaged DICOM data: GDCM stops on it";
}

}  // namespace nivelux
