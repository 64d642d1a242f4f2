#pragma once

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/file_bytes.h"

namespace nivelux {

// DICOM sources of the classes other makers write (CT, MR, US, Secondary Capture, big endian
// among them), made by pydicom with the modules their classes ask for, and what dciodvfy says of
// an instance: for the checks that a derived instance is valid whatever its source.

// Writes a source of `kind` (one of make_class_source.py's KINDS) to `path`; throws
// std::runtime_error with pydicom's complaint when it can't.
inline void make_class_source(const std::string& kind, const std::filesystem::path& path) {
    const std::filesystem::path errors = path.string() + ".errors.txt";
    const std::string command = std::string(NIVELUX_CLASS_PYTHON) + " '" + NIVELUX_CLASS_SOURCE +
                                "' " + kind + " '" + path.string() + "' 2>'" + errors.string() +
                                "'";
    const int status = std::system(command.c_str());
    const std::string complaint = file_bytes(errors);
    std::filesystem::remove(errors);
    if (status != 0) {
        throw std::runtime_error("pydicom could not make " + kind + ": " + complaint);
    }
}

// dciodvfy's errors about the instance at `path`, one a line as it words them.
inline std::set<std::string> dciodvfy_errors(const std::filesystem::path& path) {
    const std::filesystem::path out = path.string() + ".dciodvfy.txt";
    std::system(("dciodvfy '" + path.string() + "' >'" + out.string() + "' 2>&1").c_str());
    std::set<std::string> errors;
    std::istringstream lines(file_bytes(out));
    std::filesystem::remove(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Error", 0) == 0) {
            errors.insert(line);
        }
    }
    return errors;
}

// The errors dciodvfy finds in `derived` and not in its `source`.
inline std::set<std::string> new_dciodvfy_errors(const std::filesystem::path& source,
                                                 const std::filesystem::path& derived) {
    const std::set<std::string> before = dciodvfy_errors(source);
    std::set<std::string> added;
    for (const std::string& error : dciodvfy_errors(derived)) {
        if (before.count(error) == 0) {
            added.insert(error);
        }
    }
    return added;
}

}  // namespace nivelux
