#pragma once

#include <optional>
#include <string>

namespace nivelux {

// The new pixels of a derived instance, as far as a storage class's rules look at them.
struct DerivedPixels {
    int bits_allocated = 8;  // 8 or 16
    int bits_stored = 8;     // the source's, at most bits_allocated
    bool grey = false;       // MONOCHROME2 (else RGB)
    int frames = 1;
};

// The storage class a derived instance is filed under, and what that class asks of it.
struct DerivedClass {
    std::string uid;
    int bits_stored = 8;             // the source's, or more where the class asks for more
    bool ophthalmic = false;         // an ophthalmic photograph: DERIVED\PRIMARY
    bool secondary_capture = false;  // the SC Equipment module's Conversion Type is required
    bool multi_frame = false;        // the Multi-frame module: Number of Frames always stated
    bool grey_identity = false;      // a multi-frame grey capture: identity rescale and LUT
};

// The source's class when the pixels fit its rules (colour or grey, bits allocated and stored,
// one frame or several), raising the stored bits to what the class asks for where it asks for
// more; otherwise the class DICOM keeps for pictures derived from others, the Secondary Capture
// of their kind: one frame of any kind, several frames of grey bytes, grey words or 8-bit colour.
// The classes of acquisitions (CT, MR, US...) are never kept: their pixels stand for what was
// measured (a CT's Hounsfield units, an ultrasound's calibrated regions), which an enhanced
// picture no longer does. Nothing, with the reason in `refusal`, when no class holds the pixels.
std::optional<DerivedClass> derived_sop_class(const std::string& source_class,
                                              const DerivedPixels& pixels, std::string& refusal);

}  // namespace nivelux
