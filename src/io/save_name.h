#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace nivelux {

struct NameParts {
    std::string stem;
    std::string extension;  // with its dot, or empty
};

// Splits a file name (no folder) at its last dot. The dot starts an extension only when some
// character other than a dot stands before it, so hidden files such as ".fundus" and names made
// of dots alone have none, while "fundus." has the extension ".".
NameParts split_file_name(const std::string& file_name);

// What of `source_name` can name a file inside a folder: its last component after any '/', cut
// at a NUL byte, which no path can hold. Proposals are made from it, so that none leads out of
// the folder it is made for.
std::string plain_file_name(const std::string& source_name);

// The first of stem + suffix + ext, stem + suffix + "1" + ext, stem + suffix + "2" + ext, ...
// that names no entry (file, folder or anything else) in `folder`.
std::string propose_save_name(const std::filesystem::path& folder, const std::string& source_name,
                              const std::string& suffix);

// The same sequence of names, ending at the first for which `is_taken` is false.
std::string propose_save_name(const std::string& source_name, const std::string& suffix,
                              const std::function<bool(const std::string&)>& is_taken);

}  // namespace nivelux
