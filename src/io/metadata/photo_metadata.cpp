#include "io/metadata/photo_metadata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <exiv2/exiv2.hpp>

#include "io/dicom/dicom_file.h"
#include "io/metadata/png_icc_name.h"
#include "pipeline/setting_text.h"

namespace nivelux {

namespace {

// EXIF tags that describe how the source's pixels were stored rather than the photo. The encoder
// writes its own where the format needs them (TIFF); the source's would misdescribe the new
// pixels. The ICC profile, IPTC and XMP, which TIFF keeps in tags, travel on their own paths.
// They go by number: exiv2 names only the tags it knows, and it knows neither the samples' least
// and greatest values nor the older tags for their depth and type, which libtiff still reads,
// checks against the pixels and, when they disagree, refuses the whole file for.
constexpr std::array<std::uint16_t, 33> STRUCTURE_TAGS{
    0x00fe,  // NewSubfileType
    0x00ff,  // SubfileType
    0x0100,  // ImageWidth
    0x0101,  // ImageLength
    0x0102,  // BitsPerSample
    0x0103,  // Compression
    0x0106,  // PhotometricInterpretation
    0x010a,  // FillOrder
    0x0111,  // StripOffsets
    0x0115,  // SamplesPerPixel
    0x0116,  // RowsPerStrip
    0x0117,  // StripByteCounts
    0x0118,  // MinSampleValue
    0x0119,  // MaxSampleValue
    0x011c,  // PlanarConfiguration
    0x0120,  // FreeOffsets
    0x0121,  // FreeByteCounts
    0x013d,  // Predictor
    0x0142,  // TileWidth
    0x0143,  // TileLength
    0x0144,  // TileOffsets
    0x0145,  // TileByteCounts
    0x0152,  // ExtraSamples
    0x0153,  // SampleFormat
    0x0154,  // SMinSampleValue
    0x0155,  // SMaxSampleValue
    0x02bc,  // XMLPacket
    0x80e3,  // Matteing
    0x80e4,  // DataType
    0x80e5,  // ImageDepth
    0x80e6,  // TileDepth
    0x83bb,  // IPTCNAA
    0x8773,  // InterColorProfile
};

// The thumbnail (it would show the unenhanced picture) and the further images some TIFF and raw
// files hold lie in these groups.
constexpr std::array<std::string_view, 3> OTHER_IMAGE_GROUPS{"Thumbnail", "SubImage", "SubThumb"};

bool describes_other_pixels(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    for (std::string_view other : OTHER_IMAGE_GROUPS) {
        if (group.rfind(other, 0) == 0) {
            return true;
        }
    }
    if (group.rfind("Image", 0) == 0 && group != "Image") {  // Image2, Image3: other pages
        return true;
    }
    if (group != "Image") {
        return false;
    }
    return std::find(STRUCTURE_TAGS.begin(), STRUCTURE_TAGS.end(), datum.tag()) !=
           STRUCTURE_TAGS.end();
}

// The XMP toolkit keeps global state that threads saving at once would share; it asks for this
// lock around every use of it.
void lock_xmp_toolkit(void* mutex, bool lock) {
    auto* toolkit = static_cast<std::recursive_mutex*>(mutex);
    if (lock) {
        toolkit->lock();
    } else {
        toolkit->unlock();
    }
}

// exiv2's set-up is process-wide and not thread-safe itself: it runs once, before any save uses
// the library.
void prepare_exiv2() {
    static std::once_flag once;
    static std::recursive_mutex toolkit;
    std::call_once(once, [] {
        // A damaged source is expected and handled; exiv2's own warnings would only clutter the
        // batch program's report.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lock_xmp_toolkit, &toolkit);
        Exiv2::XmpProperties::registerNs(RECORD_NAMESPACE, RECORD_PREFIX);
    });
}

std::string record_key(const char* property) {
    return std::string("Xmp.") + RECORD_PREFIX + "." + property;
}

bool holds_metadata(int type) {
    return Exiv2::ImageFactory::checkMode(type, Exiv2::mdExif) == Exiv2::amReadWrite ||
           Exiv2::ImageFactory::checkMode(type, Exiv2::mdXmp) == Exiv2::amReadWrite;
}

// The source's metadata, or nothing when it cannot be read (a missing file counts as unreadable:
// the picture came from it).
Exiv2::Image::AutoPtr read_source(const std::filesystem::path& source) {
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string(), false);
        image->readMetadata();
        return image;
    } catch (...) {
        return Exiv2::Image::AutoPtr();
    }
}

// A damaged source's tag of a type TIFF does not define, or with no value at all, would be
// taken over as it stands; written into a saved TIFF, it makes libtiff refuse the whole file.
bool is_well_formed(const Exiv2::Exifdatum& datum) {
    const Exiv2::TypeId type = datum.typeId();
    // The 64-bit types belong to BigTIFF, which neither a saved TIFF nor EXIF is.
    return type >= Exiv2::unsignedByte && type <= Exiv2::tiffIfd && datum.count() > 0;
}

void copy_exif(const Exiv2::ExifData& from, Exiv2::ExifData& to) {
    for (const Exiv2::Exifdatum& datum : from) {
        if (is_well_formed(datum) && !describes_other_pixels(datum)) {
            to[datum.key()] = datum.value();
        }
    }
}

// OpenCV turns a TIFF's pixels upright as it reads them, unlike a JPEG's or a PNG's: the saved
// picture of a TIFF is already upright, and its tag must say so or viewers would turn it twice.
void mark_upright(Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    if (exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != exif.end()) {
        exif["Exif.Image.Orientation"] = std::uint16_t{1};
    }
    if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end()) {
        xmp["Xmp.tiff.Orientation"] = "1";
    }
}

void copy_icc_profile(Exiv2::Image& from, Exiv2::Image& to) {
    if (!from.iccProfileDefined()) {
        return;
    }
    // setIccProfile takes the buffer's contents over, so it gets a copy.
    const Exiv2::DataBuf* profile = from.iccProfile();
    Exiv2::DataBuf copy(profile->pData_, profile->size_);
    try {
        to.setIccProfile(copy, true);
    } catch (...) {
        // A profile that does not hold together is left out, not passed on.
    }
}

void size_xmp(Exiv2::XmpData& xmp, cv::Size size) {
    const std::array<std::pair<const char*, int>, 4> fields{{
        {"Xmp.exif.PixelXDimension", size.width},
        {"Xmp.exif.PixelYDimension", size.height},
        {"Xmp.tiff.ImageWidth", size.width},
        {"Xmp.tiff.ImageLength", size.height},
    }};
    for (const auto& [key, value] : fields) {
        if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) {
            xmp[key] = std::to_string(value);
        }
    }
}

// A record describes the pixels it travels with: an earlier one goes whole. The source's own
// pixels record what they are instead of settings.
void write_record(Exiv2::XmpData& xmp, const SavedMetadata& metadata) {
    for (auto it = xmp.begin(); it != xmp.end();) {
        it = it->groupName() == RECORD_PREFIX ? xmp.erase(it) : std::next(it);
    }
    if (metadata.record) {
        const EnhanceSettings& record = *metadata.record;
        for (const ParameterText& parameter : parameter_texts(record)) {
            xmp[record_key(parameter.name)] = parameter.value;
        }
        if (record.clahe_clip) {
            xmp[record_key("ClaheClip")] = clahe_clip_text(*record.clahe_clip);
        }
    } else if (metadata.source_version) {
        xmp[record_key("Holds")] = std::string(RECORD_HOLDS_SOURCE);
    }
    if (metadata.incomplete_source) {
        xmp[record_key("Incomplete")] = std::string(RECORD_INCOMPLETE_TEXT);
    }
    xmp[record_key("Version")] = std::string(NIVELUX_VERSION);
}

bool has_record(const SavedMetadata& metadata) {
    return metadata.record || metadata.source_version || metadata.incomplete_source;
}

// Gives `target` (the encoder's output, its own structure read) the metadata of `source`, if
// any, and the program's marks, and writes it into the bytes that `target` holds.
std::vector<uchar> compose(Exiv2::Image& target, Exiv2::Image* source, cv::Size size,
                           const SavedMetadata& metadata) {
    Exiv2::ExifData exif = target.exifData();
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    target.clearIccProfile();
    if (source != nullptr) {
        copy_exif(source->exifData(), exif);
        xmp = source->xmpData();
        iptc = source->iptcData();
        copy_icc_profile(*source, target);
        if (source->imageType() == Exiv2::ImageType::tiff) {
            mark_upright(exif, xmp);
        }
    }
    Exiv2::ExifThumb(exif).erase();
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(size.width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(size.height);
    exif["Exif.Image.Software"] = std::string("Nivelux ") + NIVELUX_VERSION;
    size_xmp(xmp, size);
    if (has_record(metadata)) {
        write_record(xmp, metadata);
    }
    target.setExifData(exif);
    target.setXmpData(xmp);
    target.setIptcData(iptc);
    target.writeMetadata();

    Exiv2::BasicIo& io = target.io();
    if (io.open() != 0) {
        throw std::runtime_error("the written picture cannot be read back");
    }
    const long length = io.size();
    const Exiv2::DataBuf written = io.read(length);
    io.close();
    if (length <= 0 || written.size_ != length) {
        throw std::runtime_error("the written picture cannot be read back");
    }
    std::vector<uchar> bytes(written.pData_, written.pData_ + written.size_);
    name_png_icc_profile(bytes);
    return bytes;
}

// One attempt at writing the metadata of `source` (none: the program's marks only) into a copy
// of `encoded`.
std::optional<std::vector<uchar>> try_compose(const std::vector<uchar>& encoded, cv::Size size,
                                              Exiv2::Image* source, const SavedMetadata& metadata) {
    try {
        Exiv2::Image::AutoPtr target =
            Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        target->readMetadata();
        return compose(*target, source, size, metadata);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

bool carries_record(const std::filesystem::path& path) {
    try {
        prepare_exiv2();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string(), false);
        if (!image.get()) {
            return false;
        }
        image->readMetadata();
        const Exiv2::XmpData& xmp = image->xmpData();
        return std::any_of(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum& datum) {
            return datum.groupName() == RECORD_PREFIX;
        });
    } catch (...) {
        return false;
    }
}

bool has_dicom_source(const SavedMetadata& metadata) {
    if (metadata.source.empty()) {
        return false;
    }
    return metadata.dicom_source ? *metadata.dicom_source : is_dicom_file(metadata.source);
}

MetadataOutcome add_photo_metadata(std::vector<uchar>& encoded, cv::Size size,
                                   const SavedMetadata& metadata) {
    try {
        prepare_exiv2();
        Exiv2::Image::AutoPtr probe;
        try {
            probe = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        } catch (...) {
            return MetadataOutcome::not_stored;  // a format exiv2 does not know
        }
        if (!probe.get() || !holds_metadata(probe->imageType())) {
            return MetadataOutcome::not_stored;
        }
        // A DICOM instance's attributes name the patient and the study: none of them may travel
        // into a file that leaves the archive. Its picture gets the program's marks alone, which
        // is all it is meant to keep.
        const bool carries_source = !metadata.source.empty() && !has_dicom_source(metadata);
        Exiv2::Image::AutoPtr source;
        if (carries_source) {
            source = read_source(metadata.source);
        }
        const bool source_read = source.get() != nullptr || !carries_source;
        // Metadata that cannot be written whole (a damaged tag the source carried) is dropped,
        // and the program's marks alone are written instead.
        std::vector<Exiv2::Image*> attempts;
        if (source.get() != nullptr) {
            attempts.push_back(source.get());
        }
        attempts.push_back(nullptr);
        for (Exiv2::Image* from : attempts) {
            if (auto composed = try_compose(encoded, size, from, metadata)) {
                encoded = std::move(*composed);
                return source_read && from == source.get() ? MetadataOutcome::kept
                                                           : MetadataOutcome::lost;
            }
        }
    } catch (...) {
        // Whatever went wrong, the picture is saved as it was encoded.
    }
    return MetadataOutcome::lost;
}

}  // namespace nivelux
