#include "app/source_save_refusal.h"

#include "system/same_file.h"

namespace nivelux {

QString source_save_refusal(const std::filesystem::path& path,
                            const std::filesystem::path& source) {
    if (!is_same_file(path, source)) {
        return {};
    }
    return QStringLiteral("%1 is the open photo itself: Save never replaces it")
        .arg(QString::fromStdString(path.filename().string()));
}

}  // namespace nivelux
