/*
 * Proposes a file name for a saved version. The source name is cut to its last component, split
 * into stem and extension, and joined with the suffix and a rising number until a predicate calls
 * the result free. The folder overload supplies a predicate that looks on disk. Nothing is created
 * or reserved here.
 */
#include "io/save_name.h"

#include <system_error>

namespace nivelux {

NameParts split_file_name(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {file_name, ""};
    }
    // Searches leftwards from the last dot: "..fundus" has only dots there and stays whole, while
    // "a..png" splits into "a." and ".png".
    const auto before = file_name.find_last_not_of('.', dot);
    if (before == std::string::npos) {
        return {file_name, ""};
    }
    return {file_name.substr(0, dot), file_name.substr(dot)};
}

namespace {

bool entry_exists(const std::filesystem::path& path) {
    // symlink_status, so that a dangling link still counts as a taken name.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string plain_file_name(const std::string& source_name) {
    // Cut before the slash search, so that a '/' behind the NUL has no say. Without a NUL, find
    // gives npos and substr keeps the whole name.
    const std::string before_nul = source_name.substr(0, source_name.find('\0'));
    const auto slash = before_nul.rfind('/');
    return slash == std::string::npos ? before_nul : before_nul.substr(slash + 1);
}

std::string propose_save_name(const std::string& source_name, const std::string& suffix,
                              const std::function<bool(const std::string&)>& is_taken) {
    const NameParts parts = split_file_name(plain_file_name(source_name));
    for (long i = 0;; ++i) {
        // The first try carries no number: "a.png" with suffix "_x" gives "a_x.png", then
        // "a_x1.png".
        std::string name = parts.stem + suffix + (i > 0 ? std::to_string(i) : "") + parts.extension;
        if (!is_taken(name)) {
            return name;
        }
    }
}

std::string propose_save_name(const std::filesystem::path& folder, const std::string& source_name,
                              const std::string& suffix) {
    return propose_save_name(source_name, suffix,
                             [&](const std::string& name) { return entry_exists(folder / name); });
}

}  // namespace nivelux
