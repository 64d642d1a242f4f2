#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nivelux {

struct NamesOutcome {
    bool written = false;               // a picture was saved under the proposed name
    std::vector<std::string> problems;  // promises of the code the name showed broken
};

// Takes the bytes, whatever they are, as the name of a photo and saves a tiny picture where the
// program would propose to save its enhanced version: in a fresh temporary folder, under the name
// propose_save_name gives, with the safe write. The proposal must name an entry of that folder,
// and the write must leave that entry and nothing else there.
NamesOutcome names_input(const std::uint8_t* data, std::size_t size);

// Whether `name` can only name an entry right inside a folder: one path component, neither "."
// nor "..", with no NUL that would cut it short on its way to the system.
bool is_plain_file_name(const std::string& name);

}  // namespace nivelux
