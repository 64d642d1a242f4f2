/*
 * Recognises DICOM files by extension first and by the mark in their bytes second, so a ".dcm"
 * name settles it without opening the file.
 */
#include "io/dicom/dicom_file.h"

#include <array>
#include <fstream>
#include <string>

#include "io/raster/extension_name.h"
#include "system/special_file.h"

namespace nivelux {

namespace {

constexpr std::size_t PREAMBLE_BYTES = 128;

}  // namespace

bool is_dicom_name(const std::filesystem::path& path) {
    return lower_case_extension(path.extension().string()) == ".dcm";
}

bool has_dicom_preamble(const std::filesystem::path& path) {
    if (!is_plain_file(path)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::array<char, PREAMBLE_BYTES + 4> head{};
    // A file shorter than 132 bytes fails this read and counts as unmarked.
    if (!file.read(head.data(), head.size())) {
        return false;
    }
    return std::string_view(head.data() + PREAMBLE_BYTES, 4) == "DICM";
}

bool is_dicom_file(const std::filesystem::path& path) {
    return is_dicom_name(path) || has_dicom_preamble(path);
}

}  // namespace nivelux
