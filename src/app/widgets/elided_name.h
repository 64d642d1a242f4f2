#pragma once

#include <QFontMetrics>
#include <QString>

namespace nivelux {

// `name` followed by `details`, within `width` pixels of `metrics`' font: the name loses its
// middle to an ellipsis, down to the ellipsis alone, so that the details always show whole and
// both ends of the name, where photos' names differ, stay in view.
QString elided_name_text(const QString& name, const QString& details, const QFontMetrics& metrics,
                         int width);

}  // namespace nivelux
