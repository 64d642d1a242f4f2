#include "io/dicom/derived_sop_class.h"

#include <algorithm>
#include <iterator>

namespace nivelux {

namespace {

// What a storage class's IOD allows of the pixels of its instances.
struct ClassRules {
    const char* uid;
    int bits_allocated;  // 0: 8 or 16
    int least_bits_stored;
    int most_bits_stored;  // 0: all the bits allocated
    bool colour;
    bool grey;
    bool several_frames;
    DerivedClass kind;  // what the class asks of an instance besides its pixels
};

constexpr const char* OP_8_BIT = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
constexpr const char* OP_16_BIT = "1.2.840.10008.5.1.4.1.1.77.1.5.2";
constexpr const char* VL_PHOTOGRAPHIC = "1.2.840.10008.5.1.4.1.1.77.1.4";
constexpr const char* SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char* GREY_BYTE_CAPTURE = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr const char* GREY_WORD_CAPTURE = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* TRUE_COLOUR_CAPTURE = "1.2.840.10008.5.1.4.1.1.7.4";

DerivedClass ophthalmic(const char* uid) {
    return {uid, 0, true, false, true, false};
}

DerivedClass capture(const char* uid, bool multi_frame, bool grey_identity) {
    return {uid, 0, false, true, multi_frame, grey_identity};
}

// The classes whose every module the writer fills; the last four are DICOM's classes for
// derived pictures.
const ClassRules KNOWN_CLASSES[] = {
    {OP_8_BIT, 8, 8, 8, true, true, true, ophthalmic(OP_8_BIT)},
    {OP_16_BIT, 16, 16, 16, true, true, true, ophthalmic(OP_16_BIT)},
    {VL_PHOTOGRAPHIC, 8, 8, 8, true, true, false, {VL_PHOTOGRAPHIC}},
    {SECONDARY_CAPTURE, 0, 1, 0, true, true, false, capture(SECONDARY_CAPTURE, false, false)},
    {GREY_BYTE_CAPTURE, 8, 8, 8, false, true, true, capture(GREY_BYTE_CAPTURE, true, true)},
    {GREY_WORD_CAPTURE, 16, 9, 16, false, true, true, capture(GREY_WORD_CAPTURE, true, true)},
    {TRUE_COLOUR_CAPTURE, 8, 8, 8, true, false, true, capture(TRUE_COLOUR_CAPTURE, true, false)},
};

constexpr std::size_t FIRST_CAPTURE = 3;

// The class with the pixels in it, when its rules allow them: stored bits fewer than the class
// asks for are raised to them, as the samples span their whole container once decoded.
std::optional<DerivedClass> fitted(const ClassRules& rules, const DerivedPixels& pixels) {
    const int most = rules.most_bits_stored == 0 ? pixels.bits_allocated : rules.most_bits_stored;
    if ((rules.bits_allocated != 0 && rules.bits_allocated != pixels.bits_allocated) ||
        !(pixels.grey ? rules.grey : rules.colour) ||
        (pixels.frames > 1 && !rules.several_frames) || pixels.bits_stored > most) {
        return std::nullopt;
    }
    DerivedClass kind = rules.kind;
    kind.bits_stored = std::max(pixels.bits_stored, rules.least_bits_stored);
    return kind;
}

}  // namespace

std::optional<DerivedClass> derived_sop_class(const std::string& source_class,
                                              const DerivedPixels& pixels, std::string& refusal) {
    for (const ClassRules& rules : KNOWN_CLASSES) {
        if (source_class == rules.uid) {
            if (auto kind = fitted(rules, pixels)) {
                return kind;
            }
        }
    }
    for (std::size_t i = FIRST_CAPTURE; i < std::size(KNOWN_CLASSES); ++i) {
        if (auto kind = fitted(KNOWN_CLASSES[i], pixels)) {
            return kind;
        }
    }
    refusal = "no DICOM class for derived pictures holds " + std::to_string(pixels.frames) +
              " frames of " + std::to_string(pixels.bits_allocated) + "-bit colour";
    return std::nullopt;
}

}  // namespace nivelux
