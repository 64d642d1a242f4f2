/*
 * Sorts out a folder's files for stepping through it: by name pattern, by signature where the name
 * tells no format, and by whether the program wrote them itself.
 */
#include "app/folder_photos.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "io/photo_files.h"

namespace nivelux {

QStringList photo_name_filters() {
    QStringList filters;
    for (const std::string& extension : image_extensions()) {
        filters << QStringLiteral("*") + QString::fromStdString(extension);
    }
    filters << QStringLiteral("*.dcm");
    return filters;
}

namespace {

// No extension, or digits alone after the last dot.
bool has_no_format_in_name(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    // The offset skips the extension's dot. all_of is true for an empty range, so a name without
    // an extension passes, as does ".3"; ".dcm" fails at its "d".
    return std::all_of(extension.begin() + (extension.empty() ? 0 : 1), extension.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool is_unnamed_dicom(const std::filesystem::path& path, IdentifiedFiles& identified) {
    return has_no_format_in_name(path) && identified(path).is_dicom();
}

bool is_own_output(const Photo& photo) {
    return photo.is_dicom() ? is_own_dicom_output(photo.path()) : carries_record(photo.path());
}

}  // namespace nivelux
