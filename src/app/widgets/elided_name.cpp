#include "app/widgets/elided_name.h"

#include <algorithm>

namespace nivelux {

QString elided_name_text(const QString& name, const QString& details, const QFontMetrics& metrics,
                         int width) {
    const int available = std::max(0, width - metrics.horizontalAdvance(details));
    QString elided = metrics.elidedText(name, Qt::ElideMiddle, available);
    // Too narrow for even a letter: the ellipsis still says that a name was cut.
    if (elided.isEmpty() && !name.isEmpty()) {
        elided = QStringLiteral("…");
    }
    return elided + details;
}

}  // namespace nivelux
