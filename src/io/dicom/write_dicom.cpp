#include "io/dicom/write_dicom.h"

#include <gdcmAttribute.h>
#include <gdcmByteValue.h>
#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmFileExplicitFilter.h>
#include <gdcmItem.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTransferSyntax.h>
#include <gdcmWriter.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "io/dicom/derived_sop_class.h"
#include "io/dicom/dicom_text.h"
#include "io/dicom/dicom_uid.h"
#include "io/dicom/own_dicom_output.h"
#include "io/dicom/read_dicom.h"
#include "io/raster/picture_for_format.h"
#include "pipeline/sample_depth_name.h"
#include "pipeline/setting_text.h"
#include "system/run_in_child.h"
#include "system/write_all.h"

namespace nivelux {

namespace {

namespace fs = std::filesystem;

// GDCM's pixel buffers hold the samples in the machine's order, and the instance is little endian.
static_assert(std::endian::native == std::endian::little);

const gdcm::Tag PIXEL_DATA(0x7fe0, 0x0010);
const gdcm::Tag IMAGE_TYPE(0x0008, 0x0008);
const gdcm::Tag SOP_CLASS(0x0008, 0x0016);
const gdcm::Tag SOP_INSTANCE(0x0008, 0x0018);
const gdcm::Tag SERIES_NUMBER(0x0020, 0x0011);
const gdcm::Tag LOSSY_COMPRESSION(0x0028, 0x2110);
const gdcm::Tag LOSSY_RATIO(0x0028, 0x2112);
const gdcm::Tag PRESENTATION_LUT_SHAPE(0x2050, 0x0020);
const gdcm::Tag SOURCE_IMAGES(0x0008, 0x2112);

// The source's instance as far as the derived one needs it: every attribute before its pixels.
struct Source {
    gdcm::DataSet data;
    gdcm::TransferSyntax syntax;
};

std::optional<Source> read_source(const fs::path& path, bool lengths_checked) {
    if (!lengths_checked && !dicom_lengths_within_file(path)) {
        return std::nullopt;
    }
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.ReadUpToTag(PIXEL_DATA)) {
        return std::nullopt;
    }
    Source source;
    source.syntax = reader.GetFile().GetHeader().GetDataSetTransferSyntax();
    // GDCM gives a big-endian file's values in the machine's order as it reads them, so they go
    // into the little-endian instance as they are.
    source.data = reader.GetFile().GetDataSet();
    return source;
}

template <std::uint16_t Group, std::uint16_t Element, typename Value>
void set(gdcm::DataSet& data, const Value& value) {
    gdcm::Attribute<Group, Element> attribute;
    attribute.SetValue(value);
    data.Replace(attribute.GetAsDataElement());
}

template <std::uint16_t Group, std::uint16_t Element>
void set_text(gdcm::DataSet& data, const std::string& text) {
    gdcm::Attribute<Group, Element> attribute;
    attribute.SetValue(text.c_str());
    data.Replace(attribute.GetAsDataElement());
}

// An attribute of several values (VM 1-n, 2-n), which GDCM holds as an array of its own.
template <std::uint16_t Group, std::uint16_t Element, typename Value>
void set_values(gdcm::DataSet& data, const std::vector<Value>& values) {
    gdcm::Attribute<Group, Element> attribute;
    attribute.SetNumberOfValues(static_cast<unsigned int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        attribute.SetValue(static_cast<unsigned int>(i), values[i]);
    }
    data.Replace(attribute.GetAsDataElement());
}

// A text attribute of several values, each as it stands: GDCM's arrays of them would pad each
// value to an even length ("DERIVED \\PRIMARY "), where DICOM pads only the whole.
template <std::uint16_t Group, std::uint16_t Element>
void set_joined(gdcm::DataSet& data, const std::vector<std::string>& values) {
    std::string joined;
    for (const std::string& value : values) {
        joined += (joined.empty() ? "" : "\\") + value;
    }
    if (joined.size() % 2 != 0) {
        joined += ' ';
    }
    gdcm::DataElement element(gdcm::Tag(Group, Element));
    element.SetVR(gdcm::Attribute<Group, Element>::GetVR());
    element.SetByteValue(joined.data(), static_cast<std::uint32_t>(joined.size()));
    data.Replace(element);
}

// Attributes of the Image Pixel and its neighbours' modules that still describe the new pixels:
// their geometry, their burned-in text, their colour space and their lossy history.
bool still_holds(const gdcm::Tag& tag) {
    static const std::set<gdcm::Tag> kept{
        {0x0028, 0x0009},  // Frame Increment Pointer: the frames keep their order and timing
        {0x0028, 0x0030},  // Pixel Spacing
        {0x0028, 0x0034},  // Pixel Aspect Ratio
        {0x0028, 0x0300},  // Quality Control Image
        {0x0028, 0x0301},  // Burned In Annotation
        {0x0028, 0x0302},  // Recognizable Visual Features
        {0x0028, 0x0a02},  // Pixel Spacing Calibration Type
        {0x0028, 0x0a04},  // Pixel Spacing Calibration Description
        {0x0028, 0x2000},  // ICC Profile
        {0x0028, 0x2002},  // Color Space
        {0x0028, 0x2110},  // Lossy Image Compression
        {0x0028, 0x2112},  // Lossy Image Compression Ratio
        {0x0028, 0x2114},  // Lossy Image Compression Method
    };
    return kept.count(tag) != 0;
}

// What the source says of its own pixels or of its own making, which no longer holds for the new
// instance: how its samples are stored and shown (palettes, LUTs, windows, padding, overlays),
// its thumbnail, its signatures, its modification history and private attributes, whose meaning
// the program can't know. The attributes the new instance states anew go as well.
bool no_longer_holds(const gdcm::Tag& tag) {
    static const std::set<gdcm::Tag> dropped{
        {0x0008, 0x0014},  // Instance Creator UID
        SOURCE_IMAGES,     // the new one names the source itself
        {0x0008, 0x9215},  // Derivation Code Sequence: how the source was made, not this
        {0x0040, 0x9096},  // Real World Value Mapping Sequence
        {0x0088, 0x0200},  // Icon Image Sequence
        {0x0400, 0x0500},  // Encrypted Attributes Sequence
        {0x0400, 0x0561},  // Original Attributes Sequence
        {0x2050, 0x0020},  // Presentation LUT Shape
        {0x4ffe, 0x0001},  // MAC Parameters Sequence
        {0xfffa, 0xfffa},  // Digital Signatures Sequence
    };
    const std::uint16_t group = tag.GetGroup();
    return tag.IsPrivate() || tag.GetElement() == 0x0000 || group == 0x0002 ||
           (group == 0x0028 && !still_holds(tag)) || (group >= 0x5000 && group <= 0x50ff) ||
           (group >= 0x6000 && group <= 0x60ff) || group == 0x7fe0 || dropped.count(tag) != 0;
}

gdcm::DataSet attributes_kept(const gdcm::DataSet& source) {
    gdcm::DataSet kept;
    for (auto element = source.Begin(); element != source.End(); ++element) {
        if (!no_longer_holds(element->GetTag())) {
            kept.Insert(*element);
        }
    }
    return kept;
}

// "YYYYMMDD" and "HHMMSS" of the moment, in local time as DICOM dates are.
struct Now {
    std::string date;
    std::string time;
};

Now now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[9] = {};
    char time[7] = {};
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    return {date, time};
}

// "Nivelux restoration p=0.34 q=0.60 K=0.040 + CLAHE 2.0", as the settings' labels show them.
std::string derivation_text(const std::optional<EnhanceSettings>& record) {
    if (!record) {
        return "Nivelux copy, pixels unchanged";
    }
    std::string text = std::string(OWN_DERIVATION_PREFIX) + " " + restoration_text(*record);
    if (record->clahe_clip) {
        text += " + CLAHE " + clahe_clip_text(*record->clahe_clip);
    }
    return text;
}

// The values of a text attribute of several ("ORIGINAL\\PRIMARY").
std::vector<std::string> values_of(const gdcm::DataSet& data, const gdcm::Tag& tag) {
    std::vector<std::string> values;
    std::istringstream text(dicom_text(data, tag));
    for (std::string value; std::getline(text, value, '\\');) {
        values.push_back(value);
    }
    return values;
}

// DERIVED\SECONDARY, with the source's further values, which say what kind of image it is. An
// ophthalmic photograph's second value is always PRIMARY, and a derived one's third says how it
// was derived: the source's when it was derived itself (a montage stays one), else FILTERED.
void set_derived_image_type(gdcm::DataSet& data, const gdcm::DataSet& source, bool ophthalmic) {
    const std::vector<std::string> source_values = values_of(source, IMAGE_TYPE);
    std::vector<std::string> values{"DERIVED", ophthalmic ? "PRIMARY" : "SECONDARY"};
    if (ophthalmic) {
        values.push_back(source_values.size() > 2 && !source_values[2].empty() ? source_values[2]
                                                                               : "FILTERED");
    } else if (source_values.size() > 2) {
        values.push_back(source_values[2]);
    }
    if (source_values.size() > 3) {
        values.insert(values.end(), source_values.begin() + 3, source_values.end());
    }
    set_joined<0x0008, 0x0008>(data, values);
}

// A new series beside the source's: the same number moved up by a thousand, as archives show
// derived series after the acquired ones. A source with no number, or with one that isn't a whole
// number (an IS of digits, "12abc" being none), or one that can't be moved up within an IS's range
// (negative, or closer than a thousand to its top), gives a thousand: the first derived series.
int derived_series_number(const gdcm::DataSet& source) {
    constexpr int STEP = 1000;
    const std::string text = dicom_text(source, SERIES_NUMBER);
    const char* begin = text.data() + (text.rfind('+', 0) == 0 ? 1 : 0);
    const char* end = text.data() + text.size();
    int number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop != end || begin == end || number < 0 ||
        number > std::numeric_limits<int>::max() - STEP) {
        return STEP;
    }
    return number + STEP;
}

// The Lossy Image Compression Method of a lossy transfer syntax.
std::string lossy_method(const gdcm::TransferSyntax& syntax) {
    switch (syntax) {
        case gdcm::TransferSyntax::JPEG2000:
        case gdcm::TransferSyntax::JPEG2000Part2:
            return "ISO_15444_1";
        case gdcm::TransferSyntax::JPEGLSNearLossless:
            return "ISO_14495_1";
        default:
            return "ISO_10918_1";
    }
}

// The bytes of the source's compressed pixel data, its fragments' headers included; 0 when it has
// none. Read only for a source that says nothing of its compression, as it reads the pixels.
std::uintmax_t compressed_pixel_bytes(const fs::path& path) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.ReadSelectedTags({PIXEL_DATA})) {
        return 0;
    }
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    if (!data.FindDataElement(PIXEL_DATA)) {
        return 0;
    }
    const gdcm::SequenceOfFragments* fragments =
        data.GetDataElement(PIXEL_DATA).GetSequenceOfFragments();
    return fragments == nullptr ? 0 : fragments->ComputeByteLength();
}

// A source whose pixels were ever compressed lossily gives pixels that derive from lossy ones, as
// its own Lossy Image Compression says, or its transfer syntax when it says nothing: then the
// ratio is the new pixels' bytes over the source's stream, as the source's would have been.
void mark_lossy_history(gdcm::DataSet& data, const Source& source, const fs::path& path,
                        std::size_t stored_bytes) {
    if (!source.syntax.IsLossy() || dicom_text(data, LOSSY_COMPRESSION) == "01") {
        return;
    }
    set_text<0x0028, 0x2110>(data, "01");
    set_joined<0x0028, 0x2114>(data, {lossy_method(source.syntax)});
    const std::uintmax_t compressed = compressed_pixel_bytes(path);
    if (compressed > 0 && dicom_text(data, LOSSY_RATIO).empty()) {
        const double ratio = static_cast<double>(stored_bytes) / static_cast<double>(compressed);
        set_values<0x0028, 0x2112>(data, std::vector<double>{std::round(ratio * 100) / 100});
    }
}

// A sequence of one item.
gdcm::DataElement sequence_of(const gdcm::Item& item, const gdcm::Tag& tag) {
    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = new gdcm::SequenceOfItems;
    sequence->SetLengthToUndefined();
    sequence->AddItem(item);
    gdcm::DataElement element(tag);
    element.SetVR(gdcm::VR::SQ);
    element.SetValue(*sequence);
    element.SetVLToUndefined();
    return element;
}

// Why the source is referenced, in the terms of DICOM's own codes.
gdcm::DataElement purpose_of_reference() {
    gdcm::Item item;
    item.SetVLToUndefined();
    gdcm::DataSet& code = item.GetNestedDataSet();
    set_text<0x0008, 0x0100>(code, "121322");
    set_text<0x0008, 0x0102>(code, "DCM");
    set_text<0x0008, 0x0104>(code, "Source image for image processing operation");
    return sequence_of(item, gdcm::Tag(0x0040, 0xa170));
}

// The instance's name for the source, as the archive knows it.
void reference_source(gdcm::DataSet& data, const gdcm::DataSet& source) {
    gdcm::Item item;
    item.SetVLToUndefined();
    gdcm::DataSet& reference = item.GetNestedDataSet();
    set_text<0x0008, 0x1150>(reference, dicom_text(source, SOP_CLASS));
    set_text<0x0008, 0x1155>(reference, dicom_text(source, SOP_INSTANCE));
    reference.Replace(purpose_of_reference());

    data.Replace(sequence_of(item, SOURCE_IMAGES));
}

// The frames' samples in the order the instance stores them: RGB interleaved (or one grey
// sample), one frame after the other. OpenCV makes them before GDCM's child process starts, as a
// child may use no threads.
struct Pixels {
    std::vector<uchar> samples;
    int rows = 0;
    int columns = 0;
    int frames = 0;
    int bits_allocated = 8;
    bool grey = false;
};

std::vector<cv::Mat> frames_of(const SavedPicture& picture) {
    std::vector<cv::Mat> frames{picture.image};
    frames.insert(frames.end(), picture.further_frames.begin(), picture.further_frames.end());
    return frames;
}

// Why the frames can't be stored as one instance's pixels; empty when they can.
std::string frames_refusal(const std::vector<cv::Mat>& frames) {
    const cv::Mat& first = frames.front();
    const int channels = first.channels();
    if (first.depth() != CV_8U && first.depth() != CV_16U) {
        return "a derived DICOM instance holds 8- or 16-bit samples, not " +
               sample_depth_name(first.depth()) + " ones";
    }
    if (channels != 1 && channels != 3 && channels != 4) {
        return "a derived DICOM instance holds grey or colour pictures, not ones of " +
               std::to_string(channels) + " channels";
    }
    if (first.rows > 0xffff || first.cols > 0xffff) {
        return "a DICOM instance holds at most 65535 rows and columns";
    }
    for (const cv::Mat& frame : frames) {
        if (frame.size() != first.size() || frame.type() != first.type()) {
            return "the frames differ in size or kind, and one instance holds frames alike";
        }
    }
    return {};
}

bool all_grey(const std::vector<cv::Mat>& frames) {
    for (const cv::Mat& frame : frames) {
        if (frame.channels() != 1 && !channels_equal(frame)) {
            return false;
        }
    }
    return true;
}

cv::Mat samples_of(const cv::Mat& frame, bool grey) {
    cv::Mat samples;
    if (grey) {
        cv::extractChannel(frame, samples, 0);
    } else if (frame.channels() == 1) {
        cv::cvtColor(frame, samples, cv::COLOR_GRAY2RGB);
    } else {
        cv::cvtColor(frame, samples,
                     frame.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    }
    return samples;
}

std::optional<Pixels> pixels_of(const SavedPicture& picture, std::string& refusal) {
    const std::vector<cv::Mat> frames = frames_of(picture);
    refusal = frames_refusal(frames);
    if (!refusal.empty()) {
        return std::nullopt;
    }
    Pixels pixels;
    pixels.rows = frames.front().rows;
    pixels.columns = frames.front().cols;
    pixels.frames = static_cast<int>(frames.size());
    pixels.bits_allocated = frames.front().depth() == CV_8U ? 8 : 16;
    pixels.grey = picture.grey_source && all_grey(frames);
    const std::size_t frame_bytes = static_cast<std::size_t>(pixels.rows) * pixels.columns *
                                    (pixels.grey ? 1 : 3) * (pixels.bits_allocated / 8);
    // Pixel Data's length is a 32-bit count, its largest value kept for "undefined", and even.
    if (frame_bytes * frames.size() >= 0xfffffffe) {
        refusal = "the frames' samples are more than one DICOM instance holds (4 GB)";
        return std::nullopt;
    }
    pixels.samples.resize(frame_bytes * frames.size());
    uchar* out = pixels.samples.data();
    for (const cv::Mat& frame : frames) {
        const cv::Mat samples = samples_of(frame, pixels.grey);
        std::copy(samples.data, samples.data + frame_bytes, out);
        out += frame_bytes;
    }
    return pixels;
}

// The decoder stretched samples of fewer bits than their container over all of it (see
// read_dicom.cpp); they go back to the source's stored bits, which nothing then passes.
template <typename Sample>
void copy_to_stored_bits(const std::vector<uchar>& from, void* to, int bits_stored) {
    const auto top = static_cast<Sample>((1u << bits_stored) - 1);
    const double shrink = static_cast<double>(top) / std::numeric_limits<Sample>::max();
    const auto* in = reinterpret_cast<const Sample*>(from.data());
    if (bits_stored == std::numeric_limits<Sample>::digits) {
        std::copy(in, in + from.size() / sizeof(Sample), static_cast<Sample*>(to));
        return;
    }
    std::transform(in, in + from.size() / sizeof(Sample), static_cast<Sample*>(to),
                   [top, shrink](Sample sample) {
                       return std::min(static_cast<Sample>(std::lround(sample * shrink)), top);
                   });
}

// The Pixel Data's value: the samples in the source's stored bits, padded to the even length of
// every DICOM value with a zero.
gdcm::SmartPointer<gdcm::ByteValue> stored_bytes(const Pixels& pixels, int bits_stored) {
// GDCM's empty value builds its vector from a null pointer and an empty range, which GCC takes
// for a null argument to memmove once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnonnull"
    gdcm::SmartPointer<gdcm::ByteValue> bytes = new gdcm::ByteValue;
#pragma GCC diagnostic pop
    const std::size_t length = pixels.samples.size();
    bytes->SetLength(static_cast<std::uint32_t>(length + length % 2));
    if (pixels.bits_allocated == 8) {
        copy_to_stored_bits<std::uint8_t>(pixels.samples, bytes->GetVoidPointer(), bits_stored);
    } else {
        copy_to_stored_bits<std::uint16_t>(pixels.samples, bytes->GetVoidPointer(), bits_stored);
    }
    return bytes;
}

int source_bits_stored(const gdcm::DataSet& source) {
    const gdcm::Tag tag(0x0028, 0x0101);
    if (!source.FindDataElement(tag) || source.GetDataElement(tag).GetByteValue() == nullptr ||
        source.GetDataElement(tag).GetByteValue()->GetLength() != 2) {
        return 16;  // no limit but the samples' own
    }
    gdcm::Attribute<0x0028, 0x0101> bits;
    bits.SetFromDataSet(source);
    return bits.GetValue();
}

void describe_pixels(gdcm::DataSet& data, const Pixels& pixels, const DerivedClass& kind,
                     bool had_frame_count, bool presentation_shape) {
    set<0x0028, 0x0002>(data, static_cast<std::uint16_t>(pixels.grey ? 1 : 3));
    set_text<0x0028, 0x0004>(data, pixels.grey ? "MONOCHROME2" : "RGB");
    if (!pixels.grey) {
        set<0x0028, 0x0006>(data, std::uint16_t{0});
    }
    if (had_frame_count || kind.multi_frame) {
        set<0x0028, 0x0008>(data, pixels.frames);
    }
    set<0x0028, 0x0010>(data, static_cast<std::uint16_t>(pixels.rows));
    set<0x0028, 0x0011>(data, static_cast<std::uint16_t>(pixels.columns));
    set<0x0028, 0x0100>(data, static_cast<std::uint16_t>(pixels.bits_allocated));
    set<0x0028, 0x0101>(data, static_cast<std::uint16_t>(kind.bits_stored));
    set<0x0028, 0x0102>(data, static_cast<std::uint16_t>(kind.bits_stored - 1));
    set<0x0028, 0x0103>(data, std::uint16_t{0});
    if (pixels.grey && (presentation_shape || kind.ophthalmic || kind.grey_identity)) {
        set_text<0x2050, 0x0020>(data, "IDENTITY");
    }
    gdcm::DataElement element(PIXEL_DATA);
    element.SetVR(pixels.bits_allocated == 8 ? gdcm::VR::OB : gdcm::VR::OW);
    element.SetValue(*stored_bytes(pixels, kind.bits_stored));
    data.Replace(element);
}

// Whether the attribute a Frame Increment Pointer names is in the instance, so that the frames
// can be told apart by it.
bool frame_pointer_holds(const gdcm::DataSet& data) {
    const gdcm::Tag pointer_tag(0x0028, 0x0009);
    if (!data.FindDataElement(pointer_tag)) {
        return false;
    }
    const gdcm::ByteValue* value = data.GetDataElement(pointer_tag).GetByteValue();
    if (value == nullptr || value->GetLength() != 4) {
        return false;
    }
    gdcm::Attribute<0x0028, 0x0009> pointer;
    pointer.SetFromDataSet(data);
    return data.FindDataElement(pointer.GetValue());
}

// What a Secondary Capture asks for beyond the pixels: how the picture was captured (here, made
// on a workstation), the patient's orientation, and for several frames, what sets them apart (the
// source's own pointer, or their page numbers); a multi-frame grey one's samples are shown as they
// stand.
void describe_capture(gdcm::DataSet& data, const DerivedClass& kind, int frames) {
    if (dicom_text(data, gdcm::Tag(0x0008, 0x0064)).empty()) {
        set_text<0x0008, 0x0064>(data, "WSD");
    }
    // Which way the patient faces in the picture: a capture has no plane of its own to say it,
    // so it says it here, empty when the source doesn't.
    if (!data.FindDataElement(gdcm::Tag(0x0020, 0x0020))) {
        gdcm::DataElement orientation(gdcm::Tag(0x0020, 0x0020));
        orientation.SetVR(gdcm::VR::CS);
        data.Replace(orientation);
    }
    if (kind.multi_frame && !frame_pointer_holds(data)) {
        std::vector<std::int32_t> pages(static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            pages[i] = static_cast<std::int32_t>(i + 1);
        }
        set_values<0x0018, 0x2001>(data, pages);
        set<0x0028, 0x0009>(data, gdcm::Tag(0x0018, 0x2001));
    }
    if (kind.grey_identity) {
        set<0x0028, 0x1052>(data, 0.0);
        set<0x0028, 0x1053>(data, 1.0);
        set_text<0x0028, 0x1054>(data, "US");
    }
}

void describe_derivation(gdcm::DataSet& data, const gdcm::DataSet& source,
                         const std::optional<EnhanceSettings>& record, bool ophthalmic) {
    const Now moment = now();
    const std::string description = derivation_text(record);
    set_derived_image_type(data, source, ophthalmic);
    set_text<0x0008, 0x0012>(data, moment.date);
    set_text<0x0008, 0x0013>(data, moment.time);
    set_text<0x0008, 0x0021>(data, moment.date);
    set_text<0x0008, 0x0031>(data, moment.time);
    set_text<0x0008, 0x0023>(data, moment.date);
    set_text<0x0008, 0x0033>(data, moment.time);
    set_text<0x0008, 0x103e>(data, description);
    set_text<0x0008, 0x2111>(data, description);
    set_text<0x0020, 0x000e>(data, random_dicom_uid());
    set<0x0020, 0x0011>(data, derived_series_number(source));
    reference_source(data, source);
}

// The instance's bytes, or why there are none.
struct Encoded {
    std::string bytes;
    std::string refusal;
};

Encoded refused(std::string reason) {
    return {{}, std::move(reason)};
}

// The instance's bytes, made by GDCM from the source's attributes and the pixels.
Encoded instance_bytes(const fs::path& source_path, bool lengths_checked,
                       const std::optional<EnhanceSettings>& record, const Pixels& pixels) {
    const std::optional<Source> source = read_source(source_path, lengths_checked);
    if (!source) {
        return refused("the DICOM source can no longer be read: " + source_path.string());
    }
    if (dicom_text(source->data, SOP_CLASS).empty() ||
        dicom_text(source->data, SOP_INSTANCE).empty()) {
        return refused("the DICOM source names no SOP class or instance to derive from");
    }
    const DerivedPixels derived{
        pixels.bits_allocated,
        std::clamp(source_bits_stored(source->data), 1, pixels.bits_allocated), pixels.grey,
        pixels.frames};
    std::string refusal;
    const std::optional<DerivedClass> kind =
        derived_sop_class(dicom_text(source->data, SOP_CLASS), derived, refusal);
    if (!kind) {
        return refused(refusal);
    }

    gdcm::DataSet data = attributes_kept(source->data);
    describe_derivation(data, source->data, record, kind->ophthalmic);
    set_text<0x0008, 0x0016>(data, kind->uid);
    set_text<0x0008, 0x0018>(data, random_dicom_uid());
    describe_pixels(data, pixels, *kind, source->data.FindDataElement(gdcm::Tag(0x0028, 0x0008)),
                    source->data.FindDataElement(PRESENTATION_LUT_SHAPE));
    if (kind->secondary_capture) {
        describe_capture(data, *kind, pixels.frames);
    }
    mark_lossy_history(data, *source, source_path, pixels.samples.size());

    // GDCM's writer and filter hold the file by a counted pointer, so it lives on the heap.
    gdcm::SmartPointer<gdcm::File> file = new gdcm::File;
    file->SetDataSet(data);
    file->GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    if (source->syntax.IsImplicit()) {
        // The attributes read without their VRs get them from GDCM's dictionary.
        gdcm::FileExplicitFilter explicit_filter;
        explicit_filter.SetFile(*file);
        if (!explicit_filter.Change()) {
            return refused("the DICOM source's attributes have no VR GDCM knows");
        }
    }
    std::ostringstream out;
    gdcm::Writer writer;
    writer.SetFile(*file);
    writer.SetStream(out);
    if (!writer.Write()) {
        return refused("GDCM could not make the derived instance from the source's attributes");
    }
    return {std::move(out).str(), {}};
}

// GDCM stops the process on assertions of its own that a damaged source can trip, so it reads
// the source and writes the instance in a child process: a damaged source ends the child, and
// the save fails. The instance is the pixels and what the source's header holds, no more.
// An encode takes a fraction of a second for a photo; a child given far more than that and still
// not done is one that cannot work at all (see run_in_child), and another is started.
constexpr int ENCODE_BASE_SECONDS = 30;
constexpr int ENCODE_ATTEMPTS = 2;

// The child's answer starts with one of these: the instance's bytes follow, or the reason why
// there are none.
constexpr char INSTANCE_FOLLOWS = 'I';
constexpr char REFUSAL_FOLLOWS = 'R';

DerivedDicom encode(const SavedPicture& picture, bool lengths_checked) {
    const fs::path& source = picture.metadata->source;
    std::string refusal;
    const std::optional<Pixels> pixels = pixels_of(picture, refusal);
    if (!pixels) {
        return {{}, refusal};
    }
    std::error_code error;
    const std::uintmax_t source_size = fs::file_size(source, error);
    if (error) {
        return {{}, "the DICOM source is gone: " + source.string()};
    }
    const std::size_t samples = pixels->samples.size();
    constexpr std::size_t ATTRIBUTES_OF_ITS_OWN = 1 << 20;
    // The child reads the source's header (GDCM holds about twice its bytes), copies the samples
    // into the instance, and writes it into a stream that grows by doubling.
    constexpr std::size_t BASE_MEMORY = std::size_t{256} << 20;
    const std::size_t memory = BASE_MEMORY + 4 * samples + 2 * source_size;
    const std::optional<std::string> answer = run_in_child(
        [&](int fd) {
            const Encoded encoded =
                instance_bytes(source, lengths_checked, picture.metadata->record, *pixels);
            const bool made = encoded.refusal.empty();
            const char lead = made ? INSTANCE_FOLLOWS : REFUSAL_FOLLOWS;
            const std::string& rest = made ? encoded.bytes : encoded.refusal;
            return write_all(fd, &lead, 1) && write_all(fd, rest.data(), rest.size());
        },
        1 + samples + source_size + ATTRIBUTES_OF_ITS_OWN,
        ENCODE_BASE_SECONDS + static_cast<int>(samples >> 23), memory, ENCODE_ATTEMPTS);
    if (!answer || answer->empty()) {
        return {{}, "GDCM failed on the DICOM source (damaged DICOM data): " + source.string()};
    }
    if (answer->front() != INSTANCE_FOLLOWS) {
        return {{}, answer->substr(1)};
    }
    return {std::vector<uchar>(answer->begin() + 1, answer->end()), {}};
}

}  // namespace

DerivedDicom encode_derived_dicom(const SavedPicture& picture, bool lengths_checked) {
    if (!picture.metadata || picture.metadata->source.empty()) {
        return {{}, "a derived DICOM instance needs the DICOM photo it comes from"};
    }
    try {
        return encode(picture, lengths_checked);
    } catch (const std::bad_alloc&) {
        return {{}, "not enough memory for the derived DICOM instance"};
    } catch (const std::exception& error) {
        // cv::Exception.
        return {{}, std::string("the derived DICOM instance could not be made: ") + error.what()};
    }
}

}  // namespace nivelux
