// The class a derived instance is filed under, from the classes' rules on colour, bits and frames.
#include "io/dicom/derived_sop_class.h"

#include <gtest/gtest.h>

#include <string>

namespace nivelux {
namespace {

const char* OP_8 = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
const char* OP_16 = "1.2.840.10008.5.1.4.1.1.77.1.5.2";
const char* VL_PHOTO = "1.2.840.10008.5.1.4.1.1.77.1.4";
const char* SC = "1.2.840.10008.5.1.4.1.1.7";
const char* SC_BYTE = "1.2.840.10008.5.1.4.1.1.7.2";
const char* SC_WORD = "1.2.840.10008.5.1.4.1.1.7.3";
const char* SC_COLOUR = "1.2.840.10008.5.1.4.1.1.7.4";
const char* CT = "1.2.840.10008.5.1.4.1.1.2";
const char* US_MULTI = "1.2.840.10008.5.1.4.1.1.3.1";

struct ClassCase {
    const char* name;
    const char* source;
    DerivedPixels pixels;  // bits allocated, bits stored, grey, frames
    const char* uid;       // nullptr: refused
    int bits_stored;
    bool multi_frame;
    bool ophthalmic;
};

// Worked out from the IODs: OP 8 Bit holds 8 of 8 bits and OP 16 Bit 16 of 16, grey or colour,
// any frames; VL Photographic 8 bits, one frame; SC any one frame; the multi-frame captures grey
// bytes (8 of 8), grey words (9 to 16 of 16) or 8-bit colour.
const ClassCase CASES[] = {
    {"op_8_colour_kept", OP_8, {8, 8, false, 2}, OP_8, 8, true, true},
    {"op_16_grey_12_bits_raised", OP_16, {16, 12, true, 1}, OP_16, 16, true, true},
    {"op_8_source_of_16_bits_is_captured", OP_8, {16, 16, false, 1}, SC, 16, false, false},
    {"vl_photo_kept", VL_PHOTO, {8, 8, false, 1}, VL_PHOTO, 8, false, false},
    {"vl_photo_frames_captured", VL_PHOTO, {8, 8, false, 2}, SC_COLOUR, 8, true, false},
    {"sc_keeps_12_bits", SC, {16, 12, true, 1}, SC, 12, false, false},
    {"sc_byte_grey_kept", SC_BYTE, {8, 8, true, 3}, SC_BYTE, 8, true, false},
    {"sc_byte_turned_colour", SC_BYTE, {8, 8, false, 3}, SC_COLOUR, 8, true, false},
    {"sc_word_below_9_bits_raised", SC_WORD, {16, 8, true, 2}, SC_WORD, 9, true, false},
    {"sc_colour_frames_of_16_bits_refused",
     SC_COLOUR,
     {16, 16, false, 2},
     nullptr,
     0,
     false,
     false},
    {"ct_one_frame", CT, {16, 12, true, 1}, SC, 12, false, false},
    {"ct_frames_grey_words", CT, {16, 12, true, 4}, SC_WORD, 12, true, false},
    {"us_frames_grey_bytes", US_MULTI, {8, 8, true, 3}, SC_BYTE, 8, true, false},
    {"us_frames_colour", US_MULTI, {8, 8, false, 3}, SC_COLOUR, 8, true, false},
    {"unknown_class_one_frame", "1.2.3.4", {8, 6, false, 1}, SC, 6, false, false},
};

TEST(DerivedSopClass, FollowsTheClassesRules) {
    for (const ClassCase& c : CASES) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        const std::optional<DerivedClass> kind = derived_sop_class(c.source, c.pixels, refusal);
        if (c.uid == nullptr) {
            EXPECT_FALSE(kind);
            EXPECT_EQ(refusal,
                      "no DICOM class for derived pictures holds 2 frames of 16-bit colour");
            continue;
        }
        ASSERT_TRUE(kind);
        EXPECT_EQ(kind->uid, c.uid);
        EXPECT_EQ(kind->bits_stored, c.bits_stored);
        EXPECT_EQ(kind->multi_frame, c.multi_frame);
        EXPECT_EQ(kind->ophthalmic, c.ophthalmic);
        const std::string uid = c.uid;
        EXPECT_EQ(kind->secondary_capture,
                  uid == SC || uid == SC_BYTE || uid == SC_WORD || uid == SC_COLOUR);
        EXPECT_TRUE(refusal.empty());
    }
}

}  // namespace
}  // namespace nivelux
