/*
 * Both texts are built from the one list at each call, in its order, so an extension added there
 * reaches the wording too.
 */
#include "batch/walked_extensions.h"

namespace nivelux {

const std::vector<std::string>& walked_image_extensions() {
    static const std::vector<std::string> extensions = {".jpg", ".jpeg", ".png",
                                                        ".bmp", ".tif",  ".tiff"};
    return extensions;
}

std::string walked_image_extensions_text() {
    std::string text;
    for (const std::string& extension : walked_image_extensions()) {
        // Text is empty only before the first extension, so no separator leads.
        if (!text.empty()) {
            text += ", ";
        }
        text += extension;
    }
    return text;
}

std::string not_walked_reason() {
    return "not a " + walked_image_extensions_text() + " or DICOM file";
}

}  // namespace nivelux
