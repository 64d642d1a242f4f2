/*
 * Decides whether a path counts as DICOM, by its extension or else by its first 132 bytes.
 */
#include "io/dicom_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string>

namespace nivelux {

namespace {

constexpr std::size_t PREAMBLE_BYTES = 128;

bool has_dcm_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The unsigned char parameter matters, as tolower is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".dcm";
}

}  // namespace

bool has_dicom_preamble(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, PREAMBLE_BYTES + 4> head{};
    // Fails alike when the file can't be opened or holds under 132 bytes.
    if (!file.read(head.data(), head.size())) {
        return false;
    }
    return std::string_view(head.data() + PREAMBLE_BYTES, 4) == "DICM";
}

bool is_dicom_file(const std::filesystem::path& path) {
    // A .dcm name is enough: the file is then not opened, and may not even exist.
    return has_dcm_extension(path) || has_dicom_preamble(path);
}

}  // namespace nivelux
