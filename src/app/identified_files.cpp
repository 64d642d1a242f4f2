/*
 * Remembers identifications by path; std::map entries stay put, so a returned reference survives
 * later lookups.
 */
#include "app/identified_files.h"

namespace nivelux {

const Photo& IdentifiedFiles::operator()(const std::filesystem::path& path) {
    auto found = photos_.find(path);
    if (found == photos_.end()) {
        found = photos_.emplace(path, Photo::identify(path)).first;
    }
    return found->second;
}

}  // namespace nivelux
