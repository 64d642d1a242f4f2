#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nivelux {

// exiv2 writes a colour profile into a PNG it did not read one from with an empty name, which
// PNG forbids: libpng, and so most viewers, then drop the profile. Gives such an iCCP chunk of
// `png` the name `name` (1 to 79 printable characters), with its length and checksum made true.
// Bytes that are no PNG, or hold no nameless profile, are left as they are.
void name_png_icc_profile(std::vector<std::uint8_t>& png, const std::string& name = "ICC Profile");

}  // namespace nivelux
