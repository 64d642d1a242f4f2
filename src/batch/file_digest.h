#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nivelux {

// The SHA-256 digest of `bytes`, in lower-case hexadecimal.
std::string sha256_hex(const std::vector<unsigned char>& bytes);

// The same of a file's contents; nothing if it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace nivelux
