#include "support/dicom_samples.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmFileMetaInformation.h>
#include <gdcmImage.h>
#include <gdcmImageChangePhotometricInterpretation.h>
#include <gdcmImageChangePlanarConfiguration.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmItem.h>
#include <gdcmJPEG2000Codec.h>
#include <gdcmJPEGCodec.h>
#include <gdcmJPEGLSCodec.h>
#include <gdcmLookupTable.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include "support/file_bytes.h"

namespace nivelux {
namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw std::runtime_error("DICOM sample: " + what);
}

// ---- The image: pixels, their format and their encoding ----

bool is_colour(const std::string& photometric) {
    return photometric != "MONOCHROME1" && photometric != "MONOCHROME2" &&
           photometric != "PALETTE COLOR";
}

gdcm::PixelFormat pixel_format(const DicomSample& sample) {
    const cv::Mat& first = sample.frames.front();
    const unsigned short allocated = first.depth() == CV_8U ? 8 : 16;
    const unsigned short stored =
        sample.bits_stored > 0 ? static_cast<unsigned short>(sample.bits_stored) : allocated;
    gdcm::PixelFormat format(static_cast<unsigned short>(first.channels()), allocated, stored,
                             static_cast<unsigned short>(stored - 1),
                             sample.signed_samples ? 1 : 0);
    return format;
}

void check_frames(const DicomSample& sample) {
    if (sample.frames.empty()) {
        refuse("no frames");
    }
    const cv::Mat& first = sample.frames.front();
    if (first.depth() != CV_8U && first.depth() != CV_16U) {
        refuse("frames must be 8- or 16-bit unsigned");
    }
    const int channels = is_colour(sample.photometric) ? 3 : 1;
    for (const cv::Mat& frame : sample.frames) {
        if (frame.size() != first.size() || frame.type() != first.type() ||
            frame.channels() != channels) {
            refuse("frames of another size, type or channel count");
        }
    }
}

// The frames one after the other, each pixel's samples together, in the machine's (little
// endian) byte order, as explicit VR little endian keeps them.
std::vector<char> interleaved_bytes(const std::vector<cv::Mat>& frames) {
    std::vector<char> bytes;
    for (const cv::Mat& frame : frames) {
        const cv::Mat packed = frame.isContinuous() ? frame : frame.clone();
        const auto* begin = reinterpret_cast<const char*>(packed.data);
        bytes.insert(bytes.end(), begin, begin + packed.total() * packed.elemSize());
    }
    return bytes;
}

// GDCM's objects count their owners: a filter or a writer given one by reference takes a share
// of it, so each lives on the heap behind a SmartPointer.
using ImagePointer = gdcm::SmartPointer<gdcm::Image>;

gdcm::SmartPointer<gdcm::LookupTable> palette_lut(const cv::Mat& palette, int index_depth) {
    if (palette.type() != CV_16UC3 || palette.cols != 1 || palette.rows < 1 ||
        palette.rows > 65536) {
        refuse("a palette is N x 1 CV_16UC3 with 1 <= N <= 65536");
    }
    if (index_depth == CV_16U && palette.rows == 256) {
        // GDCM takes a table of 256 entries to be one for 8-bit indices.
        refuse("16-bit indices need a palette of other than 256 entries");
    }
    if (index_depth == CV_8U) {
        // GDCM keeps a byte of each entry for 8-bit indices, and writes it back as the high one.
        cv::Mat low;
        cv::bitwise_and(palette, cv::Scalar::all(0xFF), low);
        if (cv::countNonZero(low.reshape(1)) > 0) {
            refuse("with 8-bit indices, palette entries are multiples of 256");
        }
    }
    // The descriptor's first value is 0 for 65536 entries.
    const auto length = static_cast<unsigned short>(palette.rows & 0xFFFF);
    gdcm::SmartPointer<gdcm::LookupTable> lut = new gdcm::LookupTable;
    // GDCM sizes the table for the indices the pixels hold.
    lut->Allocate(index_depth == CV_8U ? 8 : 16);
    const gdcm::LookupTable::LookupTableType types[3] = {
        gdcm::LookupTable::RED, gdcm::LookupTable::GREEN, gdcm::LookupTable::BLUE};
    for (int channel = 0; channel < 3; ++channel) {
        std::vector<std::uint16_t> entries(static_cast<std::size_t>(palette.rows));
        for (int i = 0; i < palette.rows; ++i) {
            entries[static_cast<std::size_t>(i)] = palette.at<cv::Vec3w>(i, 0)[channel];
        }
        lut->InitializeLUT(types[channel], length, 0, 16);
        lut->SetLUT(types[channel], reinterpret_cast<const unsigned char*>(entries.data()),
                    static_cast<unsigned int>(entries.size() * 2));
    }
    return lut;
}

// The frames as explicit VR little endian, interleaved, in the photometric interpretation the
// frames themselves are in (RGB, MONOCHROME or PALETTE COLOR).
ImagePointer raw_image(const DicomSample& sample) {
    const cv::Mat& first = sample.frames.front();
    ImagePointer image = new gdcm::Image;
    const bool frames_counted = sample.number_of_frames || sample.frames.size() > 1;
    image->SetNumberOfDimensions(frames_counted ? 3 : 2);
    image->SetDimension(0, static_cast<unsigned int>(first.cols));
    image->SetDimension(1, static_cast<unsigned int>(first.rows));
    if (frames_counted) {
        image->SetDimension(2, static_cast<unsigned int>(sample.frames.size()));
    }
    image->SetPixelFormat(pixel_format(sample));
    if (is_colour(sample.photometric)) {
        image->SetPhotometricInterpretation(gdcm::PhotometricInterpretation::RGB);
    } else {
        image->SetPhotometricInterpretation(
            gdcm::PhotometricInterpretation::GetPIType(sample.photometric.c_str()));
    }
    if (sample.photometric == "PALETTE COLOR") {
        image->SetLUT(
            *palette_lut(sample.palette.empty() ? default_palette(first.depth()) : sample.palette,
                         first.depth()));
    }
    image->SetPlanarConfiguration(0);
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    const std::vector<char> bytes = interleaved_bytes(sample.frames);
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetByteValue(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    image->SetDataElement(pixels);
    return image;
}

// Stored as YBR_FULL before any codec sees it: GDCM converts, the codec keeps the values.
// What a filter made, kept when the filter goes.
ImagePointer output_of(const gdcm::ImageToImageFilter& filter) {
    return const_cast<gdcm::Image*>(&filter.GetOutput());
}

ImagePointer to_ybr_full(const ImagePointer& image) {
    gdcm::ImageChangePhotometricInterpretation change;
    change.SetInput(*image);
    change.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_FULL);
    if (!change.Change()) {
        refuse("GDCM cannot convert these pixels to YBR_FULL");
    }
    return output_of(change);
}

ImagePointer to_planar(const ImagePointer& image) {
    gdcm::ImageChangePlanarConfiguration change;
    change.SetInput(*image);
    change.SetPlanarConfiguration(1);
    if (!change.Change()) {
        refuse("GDCM cannot store the samples plane by plane");
    }
    return output_of(change);
}

bool is_lossy(const std::string& transfer_syntax) {
    return transfer_syntax == JPEG_BASELINE || transfer_syntax == JPEG_EXTENDED ||
           transfer_syntax == JPEG_LS_NEAR || transfer_syntax == JPEG_2000;
}

bool is_jpeg_lossy(const std::string& transfer_syntax) {
    return transfer_syntax == JPEG_BASELINE || transfer_syntax == JPEG_EXTENDED;
}

bool is_jpeg_2000(const std::string& transfer_syntax) {
    return transfer_syntax == JPEG_2000 || transfer_syntax == JPEG_2000_LOSSLESS;
}

// The pairs of photometric interpretation and transfer syntax the header lists as made.
void check_combination(const DicomSample& sample) {
    const std::string& photometric = sample.photometric;
    const std::string& syntax = sample.transfer_syntax;
    if (gdcm::TransferSyntax::GetTSType(syntax.c_str()) == gdcm::TransferSyntax::TS_END) {
        refuse("unknown transfer syntax " + syntax);
    }
    bool valid = true;
    if (photometric == "YBR_FULL") {
        valid = !is_jpeg_lossy(syntax) && !is_jpeg_2000(syntax);
    } else if (photometric == "YBR_FULL_422") {
        valid = is_jpeg_lossy(syntax) ||
                ((syntax == EXPLICIT_LITTLE || syntax == IMPLICIT_LITTLE) &&
                 sample.frames.front().depth() == CV_8U && sample.frames.front().cols % 2 == 0);
    } else if (photometric == "YBR_ICT") {
        valid = syntax == JPEG_2000;
    } else if (photometric == "YBR_RCT") {
        valid = syntax == JPEG_2000_LOSSLESS;
    } else if (photometric == "PALETTE COLOR") {
        // A lossy codec would blur the indices into others.
        valid = !is_lossy(syntax);
    } else if (photometric != "RGB" && photometric != "MONOCHROME1" &&
               photometric != "MONOCHROME2") {
        refuse("unknown photometric interpretation " + photometric);
    }
    if (!valid) {
        refuse(photometric + " is not made with " + syntax);
    }
    if (is_jpeg_2000(syntax) &&
        (sample.frames.front().cols < 24 || sample.frames.front().rows < 24)) {
        // GDCM gives OpenJPEG an output buffer the size of the raw pixels, which a smaller
        // picture's codestream can overrun.
        refuse("JPEG 2000 needs a picture of at least 24 x 24");
    }
}

// As many wavelet levels as the smaller side can take, at most the six GDCM uses by default.
unsigned int resolutions_for(const gdcm::Image& image) {
    unsigned int side = std::min(image.GetDimension(0), image.GetDimension(1));
    unsigned int levels = 1;
    while (side >= 2 && levels < 6) {
        side /= 2;
        ++levels;
    }
    return levels;
}

ImagePointer encoded(const ImagePointer& image, const DicomSample& sample) {
    const std::string& syntax = sample.transfer_syntax;
    gdcm::ImageChangeTransferSyntax change;
    change.SetInput(*image);
    change.SetTransferSyntax(gdcm::TransferSyntax::GetTSType(syntax.c_str()));
    // The lossy codecs at settings a camera uses: visibly lossy only under a magnifier.
    gdcm::JPEGCodec jpeg;
    gdcm::JPEGLSCodec jpeg_ls;
    gdcm::JPEG2000Codec jpeg_2000;
    if (is_jpeg_lossy(syntax)) {
        jpeg.SetLossless(false);
        jpeg.SetQuality(90);
        change.SetUserCodec(&jpeg);
    } else if (syntax == JPEG_LS_NEAR) {
        jpeg_ls.SetLossless(false);
        jpeg_ls.SetLossyError(2);
        change.SetUserCodec(&jpeg_ls);
    } else if (is_jpeg_2000(syntax)) {
        jpeg_2000.SetNumberOfResolutions(resolutions_for(*image));
        // The colour transform is what YBR_ICT and YBR_RCT name; RGB is stored without it.
        const bool transformed = sample.photometric == "YBR_ICT" || sample.photometric == "YBR_RCT";
        jpeg_2000.SetMCT(transformed ? 1 : 0);
        if (syntax == JPEG_2000) {
            jpeg_2000.SetReversible(false);
            jpeg_2000.SetQuality(0, 40);
        }
        change.SetUserCodec(&jpeg_2000);
    }
    if (!change.Change()) {
        refuse("GDCM cannot encode these pixels as " + syntax);
    }
    return output_of(change);
}

std::string photometric_of(const gdcm::Image& image) {
    std::string name =
        gdcm::PhotometricInterpretation::GetPIString(image.GetPhotometricInterpretation());
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// GDCM names what its codecs make after what they were given: RGB for a JPEG stream that libjpeg
// stores as YCbCr with its chroma halved, and for a JPEG 2000 codestream with the colour
// transform. The file says what the stream holds.
void name_the_codec_colour(gdcm::Image& image, const DicomSample& sample) {
    if (photometric_of(image) != "RGB") {
        return;
    }
    if (sample.photometric == "YBR_FULL_422") {
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_FULL_422);
    } else if (sample.photometric == "YBR_ICT") {
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_ICT);
    } else if (sample.photometric == "YBR_RCT") {
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_RCT);
    }
}

// YBR_FULL with each pair of a row's pixels sharing the mean of their chroma: Y Y Cb Cr.
ImagePointer to_ybr_full_422(const ImagePointer& image) {
    ImagePointer full = to_ybr_full(image);
    const gdcm::ByteValue* value = full->GetDataElement().GetByteValue();
    const auto* samples = reinterpret_cast<const unsigned char*>(value->GetPointer());
    const std::size_t pairs = value->GetLength() / 6;
    std::vector<char> packed(pairs * 4);
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned char* in = samples + 6 * i;
        packed[4 * i] = static_cast<char>(in[0]);
        packed[4 * i + 1] = static_cast<char>(in[3]);
        packed[4 * i + 2] = static_cast<char>((in[1] + in[4] + 1) / 2);
        packed[4 * i + 3] = static_cast<char>((in[2] + in[5] + 1) / 2);
    }
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetByteValue(packed.data(), static_cast<std::uint32_t>(packed.size()));
    full->SetDataElement(pixels);
    full->SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_FULL_422);
    return full;
}

ImagePointer encoded_image(const DicomSample& sample) {
    check_combination(sample);
    ImagePointer image = raw_image(sample);
    if (sample.photometric == "YBR_FULL") {
        image = to_ybr_full(image);
    }
    if (sample.photometric == "YBR_FULL_422" && !is_jpeg_lossy(sample.transfer_syntax)) {
        image = to_ybr_full_422(image);
    }
    if (sample.planar_configuration == 1) {
        image = to_planar(image);
    }
    if (sample.transfer_syntax != EXPLICIT_LITTLE) {
        image = encoded(image, sample);
    }
    name_the_codec_colour(*image, sample);
    if (photometric_of(*image) != sample.photometric) {
        refuse("GDCM makes " + photometric_of(*image) + ", not " + sample.photometric + ", with " +
               sample.transfer_syntax);
    }
    if (static_cast<int>(image->GetPlanarConfiguration()) != sample.planar_configuration) {
        refuse("GDCM gives planar configuration " +
               std::to_string(image->GetPlanarConfiguration()) + " with " + sample.transfer_syntax);
    }
    return image;
}

// ---- The attributes around the pixels ----

void put(gdcm::DataSet& data, std::uint16_t group, std::uint16_t element, gdcm::VR vr,
         std::string value) {
    if (value.size() % 2 == 1) {
        value.push_back(vr == gdcm::VR::UI ? '\0' : ' ');
    }
    gdcm::DataElement attribute(gdcm::Tag(group, element));
    attribute.SetVR(vr);
    attribute.SetByteValue(value.data(), static_cast<std::uint32_t>(value.size()));
    data.Replace(attribute);
}

void put_sequence(gdcm::DataSet& data, std::uint16_t group, std::uint16_t element,
                  const std::vector<gdcm::DataSet>& items) {
    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = new gdcm::SequenceOfItems;
    sequence->SetLengthToUndefined();
    for (const gdcm::DataSet& nested : items) {
        gdcm::Item item;
        item.SetVLToUndefined();
        item.SetNestedDataSet(nested);
        sequence->AddItem(item);
    }
    gdcm::DataElement attribute(gdcm::Tag(group, element));
    attribute.SetVR(gdcm::VR::SQ);
    attribute.SetValue(*sequence);
    attribute.SetVLToUndefined();
    data.Replace(attribute);
}

gdcm::DataSet code(const std::string& value, const std::string& scheme,
                   const std::string& meaning) {
    gdcm::DataSet item;
    put(item, 0x0008, 0x0100, gdcm::VR::SH, value);
    put(item, 0x0008, 0x0102, gdcm::VR::SH, scheme);
    put(item, 0x0008, 0x0104, gdcm::VR::LO, meaning);
    return item;
}

std::string new_uid() {
    gdcm::UIDGenerator generator;
    return generator.Generate();
}

void put_patient_and_study(gdcm::DataSet& data, const DicomSample& sample) {
    put(data, 0x0010, 0x0010, gdcm::VR::PN, sample.patient_name);
    put(data, 0x0010, 0x0020, gdcm::VR::LO, sample.patient_id);
    put(data, 0x0010, 0x0030, gdcm::VR::DA, "19700101");
    put(data, 0x0010, 0x0040, gdcm::VR::CS, "F");
    put(data, 0x0020, 0x000D, gdcm::VR::UI, sample.study_instance_uid);
    const std::string date = sample.acquisition_date.empty() ? "20240315" : sample.acquisition_date;
    put(data, 0x0008, 0x0020, gdcm::VR::DA, date);
    put(data, 0x0008, 0x0030, gdcm::VR::TM, "101500");
    put(data, 0x0008, 0x0050, gdcm::VR::SH, "ACC-0001");
    put(data, 0x0008, 0x0090, gdcm::VR::PN, "");
    put(data, 0x0020, 0x0010, gdcm::VR::SH, "1");
}

// What a fundus camera writes of the series, the equipment and the ophthalmic modules.
void put_series_and_equipment(gdcm::DataSet& data) {
    put(data, 0x0008, 0x0060, gdcm::VR::CS, "OP");
    put(data, 0x0020, 0x000E, gdcm::VR::UI, new_uid());
    put(data, 0x0020, 0x0011, gdcm::VR::IS, "1");
    put(data, 0x0008, 0x0070, gdcm::VR::LO, "Nivelux Test Camera Works");
    put(data, 0x0008, 0x1090, gdcm::VR::LO, "FC-1");
    put(data, 0x0018, 0x1020, gdcm::VR::LO, "1.0");
    // Synchronization: a stereo pair's two frames are taken together.
    put(data, 0x0020, 0x0200, gdcm::VR::UI, new_uid());
    put(data, 0x0018, 0x106A, gdcm::VR::CS, "NO TRIGGER");
    put(data, 0x0018, 0x1800, gdcm::VR::CS, "N");
}

// The frames follow one another by Frame Time, as a camera's flash sequence does.
void put_frame_increment(gdcm::DataSet& data) {
    const std::uint16_t frame_time[2] = {0x0018, 0x1063};
    gdcm::DataElement pointer(gdcm::Tag(0x0028, 0x0009));
    pointer.SetVR(gdcm::VR::AT);
    pointer.SetByteValue(reinterpret_cast<const char*>(frame_time), sizeof frame_time);
    data.Replace(pointer);
    put(data, 0x0018, 0x1063, gdcm::VR::DS, "40");
}

std::string compression_method(const std::string& transfer_syntax) {
    if (transfer_syntax == JPEG_LS_NEAR) {
        return "ISO_14495_1";
    }
    return transfer_syntax == JPEG_2000 ? "ISO_15444_1" : "ISO_10918_1";
}

// The raw pixels' size over the stream's, with two decimals.
std::string compression_ratio(const gdcm::Image& image, const DicomSample& sample) {
    const cv::Mat& first = sample.frames.front();
    const double raw = static_cast<double>(first.total() * first.elemSize() * sample.frames.size());
    const gdcm::SequenceOfFragments* fragments = image.GetDataElement().GetSequenceOfFragments();
    const double stream =
        fragments != nullptr ? static_cast<double>(fragments->ComputeByteLength()) : raw;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", raw / stream);
    return text;
}

void put_image_attributes(gdcm::DataSet& data, const gdcm::Image& image,
                          const DicomSample& sample) {
    const bool lossy = is_lossy(sample.transfer_syntax);
    put(data, 0x0008, 0x0008, gdcm::VR::CS, "ORIGINAL\\PRIMARY");
    put(data, 0x0020, 0x0013, gdcm::VR::IS, "1");
    put(data, 0x0020, 0x0020, gdcm::VR::CS, "L\\F");  // Patient Orientation
    const std::string date = sample.acquisition_date.empty() ? "20240315" : sample.acquisition_date;
    put(data, 0x0008, 0x0023, gdcm::VR::DA, date);
    put(data, 0x0008, 0x0033, gdcm::VR::TM, "101500");
    // Left out when not given, as by a camera that does not know them.
    if (!sample.acquisition_date.empty()) {
        put(data, 0x0008, 0x002A, gdcm::VR::DT, sample.acquisition_date + "101500");
    }
    put(data, 0x0028, 0x0301, gdcm::VR::CS, "NO");  // Burned In Annotation
    put_frame_increment(data);
    if (sample.photometric == "MONOCHROME2" || sample.photometric == "MONOCHROME1") {
        put(data, 0x2050, 0x0020, gdcm::VR::CS,
            sample.photometric == "MONOCHROME2" ? "IDENTITY" : "INVERSE");
    }
    put(data, 0x0028, 0x2110, gdcm::VR::CS, lossy ? "01" : "00");
    if (lossy) {
        put(data, 0x0028, 0x2112, gdcm::VR::DS, compression_ratio(image, sample));
        put(data, 0x0028, 0x2114, gdcm::VR::CS, compression_method(sample.transfer_syntax));
    }
    if (!sample.laterality.empty()) {
        put(data, 0x0020, 0x0062, gdcm::VR::CS, sample.laterality);
    }
    if (!sample.series_laterality.empty()) {
        put(data, 0x0020, 0x0060, gdcm::VR::CS, sample.series_laterality);
    }
    put_sequence(data, 0x0040, 0x0555, {});  // Acquisition Context Sequence
    put_sequence(data, 0x0008, 0x2218, {code("5665001", "SCT", "Retina")});
    // Ophthalmic Photography Acquisition Parameters: unknown to a camera that does not measure.
    put(data, 0x0022, 0x0005, gdcm::VR::CS, "NO");  // Patient Eye Movement Commanded
    put(data, 0x0022, 0x000A, gdcm::VR::FL, "");    // Emmetropic Magnification
    put(data, 0x0022, 0x000B, gdcm::VR::FL, "");    // Intra Ocular Pressure
    put(data, 0x0022, 0x000C, gdcm::VR::FL, "");    // Horizontal Field of View
    put(data, 0x0022, 0x000D, gdcm::VR::CS, "NO");  // Pupil Dilated
    put_sequence(data, 0x0022, 0x001B, {});         // Refractive State Sequence
    put_sequence(data, 0x0022, 0x0015, {code("409898007", "SCT", "Fundus Camera")});
    put_sequence(data, 0x0022, 0x0016, {});          // Illumination Type Code Sequence
    put_sequence(data, 0x0022, 0x0017, {});          // Light Path Filter Type Stack Code Sequence
    put_sequence(data, 0x0022, 0x0018, {});          // Image Path Filter Type Stack Code Sequence
    put_sequence(data, 0x0022, 0x0019, {});          // Lenses Code Sequence
    put(data, 0x0018, 0x7004, gdcm::VR::CS, "CCD");  // Detector Type
}

void put_attributes(gdcm::DataSet& data, const gdcm::Image& image, const DicomSample& sample) {
    put(data, 0x0008, 0x0016, gdcm::VR::UI, sample.sop_class);
    put(data, 0x0008, 0x0018, gdcm::VR::UI,
        sample.sop_instance_uid.empty() ? new_uid() : sample.sop_instance_uid);
    put(data, 0x0008, 0x0005, gdcm::VR::CS, "ISO_IR 100");
    // GDCM looks for it before it writes its own, and warns when it is missing.
    put(data, 0x0028, 0x0004, gdcm::VR::CS, sample.photometric);
    put_patient_and_study(data, sample);
    put_series_and_equipment(data);
    put_image_attributes(data, image, sample);
}

// ---- The damaged ones, made from a good instance's bytes ----

DicomSample small_rgb() {
    cv::Mat frame(24, 32, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            frame.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 8), static_cast<uchar>(y * 10),
                          static_cast<uchar>((x + y) * 4));
        }
    }
    DicomSample sample;
    sample.frames = {frame};
    return sample;
}

// Where the pixel data element of an explicit VR little endian instance of 8-bit samples starts:
// its tag, VR OB, two reserved bytes and a four-byte length.
std::size_t pixel_data_offset(const std::string& bytes) {
    const std::string head("\xe0\x7f\x10\x00OB\x00\x00", 8);
    const std::size_t at = bytes.rfind(head);
    if (at == std::string::npos) {
        refuse("no pixel data in the good instance");
    }
    return at;
}

// Reads the instance at `path`, changes its attributes and writes it back.
template <typename Change>
void rewrite(const std::filesystem::path& path, Change change) {
    gdcm::Reader reader;
    reader.SetFileName(path.string().c_str());
    if (!reader.Read()) {
        refuse("GDCM cannot read back " + path.string());
    }
    change(reader.GetFile().GetDataSet());
    gdcm::Writer writer;
    writer.SetFileName(path.string().c_str());
    writer.SetFile(reader.GetFile());
    if (!writer.Write()) {
        refuse("GDCM cannot write " + path.string());
    }
}

void remove_pixel_module(gdcm::DataSet& data) {
    const std::uint16_t elements[] = {0x0002, 0x0004, 0x0006, 0x0010, 0x0011,
                                      0x0100, 0x0101, 0x0102, 0x0103};
    for (std::uint16_t element : elements) {
        data.Remove(gdcm::Tag(0x0028, element));
    }
    data.Remove(gdcm::Tag(0x7fe0, 0x0010));
}

}  // namespace

cv::Mat default_palette(int index_depth) {
    const int entries = index_depth == CV_8U ? 256 : 4096;
    const int step = entries / 256;
    cv::Mat palette(entries, 1, CV_16UC3);
    for (int i = 0; i < entries; ++i) {
        const int level = i / step;
        palette.at<cv::Vec3w>(i, 0) =
            cv::Vec3w(static_cast<ushort>(level * 256), static_cast<ushort>((255 - level) * 256),
                      static_cast<ushort>((level / 32) * 36 * 256));
    }
    return palette;
}

void write_dicom_sample(const std::filesystem::path& path, const DicomSample& sample) {
    check_frames(sample);
    gdcm::ImageWriter writer;
    const ImagePointer image = encoded_image(sample);
    writer.SetImage(*image);
    put_attributes(writer.GetFile().GetDataSet(), *image, sample);
    writer.SetFileName(path.string().c_str());
    if (!writer.Write()) {
        refuse("GDCM cannot write " + path.string());
    }
    if (!sample.number_of_frames && sample.frames.size() == 1) {
        // GDCM writes it for every multi-frame class, the OP ones among them.
        rewrite(path, [](gdcm::DataSet& data) { data.Remove(gdcm::Tag(0x0028, 0x0008)); });
    }
}

void write_dicom_cut_short(const std::filesystem::path& path) {
    write_dicom_sample(path, small_rgb());
    const std::string bytes = file_bytes(path);
    const std::size_t pixels = pixel_data_offset(bytes) + 12;
    write_file_bytes(path, bytes.substr(0, pixels + (bytes.size() - pixels) / 2));
}

void write_dicom_wrong_length(const std::filesystem::path& path) {
    write_dicom_sample(path, small_rgb());
    std::string bytes = file_bytes(path);
    // Four times what the file still holds, an even number as a length must be.
    const std::uint32_t length = static_cast<std::uint32_t>(bytes.size()) * 4;
    const std::size_t at = pixel_data_offset(bytes) + 8;
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    write_file_bytes(path, bytes);
}

void write_dicom_without_pixels(const std::filesystem::path& path) {
    write_dicom_sample(path, small_rgb());
    rewrite(path, remove_pixel_module);
}

void write_dicom_huge_declared(const std::filesystem::path& path) {
    write_dicom_sample(path, small_rgb());
    rewrite(path, [](gdcm::DataSet& data) {
        data.Remove(gdcm::Tag(0x7fe0, 0x0010));
        const std::uint16_t huge = 60000;
        for (std::uint16_t element : {std::uint16_t{0x0010}, std::uint16_t{0x0011}}) {
            gdcm::DataElement size(gdcm::Tag(0x0028, element));
            size.SetVR(gdcm::VR::US);
            size.SetByteValue(reinterpret_cast<const char*>(&huge), 2);
            data.Replace(size);
        }
    });
}

namespace {

void put_us(gdcm::DataSet& data, std::uint16_t element, std::uint16_t value) {
    gdcm::DataElement attribute(gdcm::Tag(0x0028, element));
    attribute.SetVR(gdcm::VR::US);
    attribute.SetByteValue(reinterpret_cast<const char*>(&value), 2);
    data.Replace(attribute);
}

// An 8 x 8 grey instance whose samples are `bits` wide, with `pixels` as its pixel data.
void write_grey_of_bits(const std::filesystem::path& path, std::uint16_t bits,
                        const std::string& pixels) {
    DicomSample sample;
    sample.frames = {cv::Mat(8, 8, CV_8U, cv::Scalar(7))};
    sample.photometric = "MONOCHROME2";
    write_dicom_sample(path, sample);
    rewrite(path, [&](gdcm::DataSet& data) {
        put_us(data, 0x0100, bits);
        put_us(data, 0x0101, bits);
        put_us(data, 0x0102, static_cast<std::uint16_t>(bits - 1));
        gdcm::DataElement element(gdcm::Tag(0x7fe0, 0x0010));
        element.SetVR(bits > 8 ? gdcm::VR::OW : gdcm::VR::OB);
        element.SetByteValue(pixels.data(), static_cast<std::uint32_t>(pixels.size()));
        data.Replace(element);
    });
}

}  // namespace

void write_dicom_32_bit(const std::filesystem::path& path) {
    std::string pixels(8 * 8 * 4, '\0');
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i + 1] = static_cast<char>(i);
    }
    write_grey_of_bits(path, 32, pixels);
}

void write_dicom_1_bit(const std::filesystem::path& path) {
    write_grey_of_bits(path, 1, std::string(8, '\x3c'));
}

void write_dicom_media_directory(const std::filesystem::path& path) {
    // GDCM warns that a directory has no SOP Class of its own in the data set, as none has.
    gdcm::Trace::WarningOff();
    gdcm::Writer writer;
    gdcm::File& file = writer.GetFile();
    gdcm::DataSet& data = file.GetDataSet();
    put(data, 0x0004, 0x1130, gdcm::VR::CS, "NIVELUX_TEST");
    put(data, 0x0004, 0x1200, gdcm::VR::UL, std::string(4, '\0'));
    put(data, 0x0004, 0x1202, gdcm::VR::UL, std::string(4, '\0'));
    put(data, 0x0004, 0x1212, gdcm::VR::US, std::string(2, '\0'));
    put_sequence(data, 0x0004, 0x1220, {});
    gdcm::FileMetaInformation& meta = file.GetHeader();
    meta.SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    put(meta, 0x0002, 0x0002, gdcm::VR::UI, "1.2.840.10008.1.3.10");
    put(meta, 0x0002, 0x0003, gdcm::VR::UI, new_uid());
    put(meta, 0x0002, 0x0010, gdcm::VR::UI, EXPLICIT_LITTLE);
    put(meta, 0x0002, 0x0001, gdcm::VR::OB, std::string("\0\x01", 2));
    put(meta, 0x0002, 0x0012, gdcm::VR::UI, "2.25.1234567");
    meta.FillFromDataSet(data);
    writer.SetFileName(path.string().c_str());
    writer.CheckFileMetaInformationOff();
    if (!writer.Write()) {
        refuse("GDCM cannot write " + path.string());
    }
}

}  // namespace nivelux
