#include "io/dicom/dicom_pixel_forms.h"

#include <gdcmSequenceOfFragments.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "io/dicom/jpeg_stream_colour.h"
#include "io/dicom/rle_frame.h"

namespace nivelux {

namespace {

const gdcm::Tag PIXEL_DATA(0x7fe0, 0x0010);

bool is_lossy_jpeg(const gdcm::TransferSyntax& syntax) {
    return syntax == gdcm::TransferSyntax::JPEGBaselineProcess1 ||
           syntax == gdcm::TransferSyntax::JPEGExtendedProcess2_4;
}

const gdcm::ByteValue* first_fragment(const gdcm::Image& image) {
    const gdcm::SequenceOfFragments* fragments = image.GetDataElement().GetSequenceOfFragments();
    if (fragments == nullptr || fragments->GetNumberOfFragments() == 0) {
        return nullptr;
    }
    return fragments->GetFragment(0).GetByteValue();
}

void set_raw_samples(gdcm::Image& image, const std::vector<unsigned char>& samples) {
    gdcm::DataElement pixels(PIXEL_DATA);
    pixels.SetVR(image.GetPixelFormat().GetBitsAllocated() > 8 ? gdcm::VR::OW : gdcm::VR::OB);
    pixels.SetByteValue(reinterpret_cast<const char*>(samples.data()),
                        static_cast<std::uint32_t>(samples.size()));
    image.SetDataElement(pixels);
    image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    image.SetPlanarConfiguration(0);
}

unsigned int frames_of(const gdcm::Image& image) {
    return image.GetNumberOfDimensions() == 3 ? image.GetDimension(2) : 1;
}

}  // namespace

// Lossy JPEG colour is told by the stream, as libjpeg and DCMTK tell it: many writers name a
// YCbCr stream RGB (GDCM's own among them), and others store R, G and B untransformed under
// either name. The JPEG decoder converts a stream named YBR_FULL_422 to RGB, and leaves one named
// RGB as it is. Only when the stream does not say does the file's name hold.
void name_lossy_jpeg_colour(gdcm::Image& image) {
    if (!is_lossy_jpeg(image.GetTransferSyntax()) ||
        image.GetPixelFormat().GetSamplesPerPixel() != 3) {
        return;
    }
    const gdcm::ByteValue* stream = first_fragment(image);
    if (stream == nullptr) {
        return;
    }
    const std::optional<bool> ycbcr = jpeg_stream_is_ycbcr(
        reinterpret_cast<const unsigned char*>(stream->GetPointer()), stream->GetLength());
    const gdcm::PhotometricInterpretation::PIType named = image.GetPhotometricInterpretation();
    if (!ycbcr) {
        return;
    }
    if (!*ycbcr) {
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::RGB);
    } else if (named == gdcm::PhotometricInterpretation::RGB) {
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_FULL_422);
    }
}

// RLE is decoded here as the standard lays its segments out, whoever wrote it: one fragment a
// frame (or a lone frame over several), each byte of each sample a segment of its own. GDCM's
// own RLE reader rotates the bytes of 16-bit colour.
bool decode_rle(gdcm::Image& image) {
    const gdcm::SequenceOfFragments* fragments = image.GetDataElement().GetSequenceOfFragments();
    const gdcm::PixelFormat format = image.GetPixelFormat();
    if (fragments == nullptr ||
        (format.GetBitsAllocated() != 8 && format.GetBitsAllocated() != 16)) {
        return false;
    }
    const unsigned int frames = frames_of(image);
    std::vector<std::vector<unsigned char>> streams;
    if (fragments->GetNumberOfFragments() == frames) {
        for (unsigned int i = 0; i < frames; ++i) {
            const gdcm::ByteValue* value = fragments->GetFragment(i).GetByteValue();
            if (value == nullptr) {
                return false;
            }
            const auto* begin = reinterpret_cast<const unsigned char*>(value->GetPointer());
            streams.emplace_back(begin, begin + value->GetLength());
        }
    } else if (frames == 1) {
        streams.emplace_back();
        for (unsigned int i = 0; i < fragments->GetNumberOfFragments(); ++i) {
            const gdcm::ByteValue* value = fragments->GetFragment(i).GetByteValue();
            if (value == nullptr) {
                return false;
            }
            const auto* begin = reinterpret_cast<const unsigned char*>(value->GetPointer());
            streams.back().insert(streams.back().end(), begin, begin + value->GetLength());
        }
    } else {
        return false;
    }
    RleLayout layout;
    layout.columns = static_cast<int>(image.GetDimension(0));
    layout.rows = static_cast<int>(image.GetDimension(1));
    layout.samples = format.GetSamplesPerPixel();
    layout.bytes_per_sample = format.GetBitsAllocated() / 8;
    std::vector<unsigned char> samples;
    for (const std::vector<unsigned char>& stream : streams) {
        const std::optional<std::vector<unsigned char>> frame =
            decode_rle_frame(stream.data(), stream.size(), layout);
        if (!frame) {
            return false;
        }
        samples.insert(samples.end(), frame->begin(), frame->end());
    }
    set_raw_samples(image, samples);
    return true;
}

// Uncompressed YBR_FULL_422 holds two luma samples for each pair of pixels of a row, and the
// pair's one blue and one red chroma (Y Y Cb Cr): widened to YBR_FULL, each pixel its own.
bool widen_ybr_full_422(gdcm::Image& image) {
    const gdcm::PixelFormat format = image.GetPixelFormat();
    const gdcm::ByteValue* value = image.GetDataElement().GetByteValue();
    const std::size_t columns = image.GetDimension(0);
    const std::size_t rows = image.GetDimension(1);
    const std::size_t pixels = rows * columns * frames_of(image);
    if (value == nullptr || format.GetBitsAllocated() != 8 || format.GetSamplesPerPixel() != 3 ||
        columns % 2 != 0 || value->GetLength() < pixels * 2) {
        return false;
    }
    const auto* packed = reinterpret_cast<const unsigned char*>(value->GetPointer());
    std::vector<unsigned char> samples(pixels * 3);
    for (std::size_t pair = 0; pair < pixels / 2; ++pair) {
        const unsigned char* in = packed + 4 * pair;
        unsigned char* out = samples.data() + 6 * pair;
        out[0] = in[0];
        out[3] = in[1];
        out[1] = out[4] = in[2];
        out[2] = out[5] = in[3];
    }
    set_raw_samples(image, samples);
    image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_FULL);
    return true;
}

}  // namespace nivelux
