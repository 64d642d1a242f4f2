/*
 * Walks a nearest-first list up to the first file that is no own output, counting those before it.
 */
#include "app/next_photo.h"

namespace nivelux {

PhotoStep first_photo(const std::vector<std::filesystem::path>& files,
                      const std::function<bool(const std::filesystem::path&)>& is_own_output) {
    PhotoStep step;
    for (const std::filesystem::path& file : files) {
        if (!is_own_output(file)) {
            step.photo = file;
            return step;
        }
        ++step.passed_over;
    }
    // With no photo left, `passed_over` equals the list's size.
    return step;
}

}  // namespace nivelux
