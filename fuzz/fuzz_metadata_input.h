#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nivelux {

// The formats a source and a saved picture can have here: those whose metadata is carried.
inline constexpr std::array<const char*, 4> METADATA_FORMATS{".jpg", ".png", ".tif", ".webp"};

// The first byte of a metadata input: the source's format in its low two bits, the saved
// picture's in the next two.
std::uint8_t metadata_selector(std::size_t source_format, std::size_t saved_format);

// Takes the bytes after the first as a source photo, whatever they hold, and carries its metadata
// into a small picture encoded in the chosen format, as every save does. Whatever the source, the
// saved bytes must still decode to the picture, at its size.
std::vector<std::string> metadata_input(const std::uint8_t* data, std::size_t size);

}  // namespace nivelux
