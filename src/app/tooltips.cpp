/*
 * Words the tooltips of the parameter sliders, their arrows and the CLAHE buttons from the ranges
 * and clip limits in the settings, so a changed range shows up in the text by itself. Values are
 * formatted with fixed decimals: two for parameters, one for clip limits.
 */
#include "app/tooltips.h"

#include <cstring>

namespace nivelux {

namespace {

// What each slider's parameter does to the picture.
QString parameter_meaning(const ParameterRange& range) {
    // Compares the characters, as equal names may sit at different addresses. A range with neither
    // P_RANGE's nor Q_RANGE's name gets the last text.
    if (std::strcmp(range.name, P_RANGE.name) == 0) {
        return QStringLiteral("exponent of the blur the restoration undoes");
    }
    if (std::strcmp(range.name, Q_RANGE.name) == 0) {
        return QStringLiteral("width of the blur the restoration undoes");
    }
    return QStringLiteral("regularisation: higher keeps noise down, lower sharpens more");
}

QString number(double value) {
    return QString::number(value, 'f', 2);
}

}  // namespace

QString slider_tooltip(const ParameterRange& range) {
    return QStringLiteral("%1: %2; %3 to %4 in steps of %5, restored on release")
        .arg(QLatin1String(range.name), parameter_meaning(range), number(range.from),
             number(range.to), number(range.step));
}

QString arrow_tooltip(const ParameterRange& range, bool up) {
    return QStringLiteral("%1 one step (%2) %3, to %4 %5 (%6 on the slider)")
        .arg(QLatin1String(range.name), number(range.step),
             up ? QStringLiteral("up") : QStringLiteral("down"),
             up ? QStringLiteral("at most") : QStringLiteral("at least"),
             number(up ? range.to : range.from),
             up ? QStringLiteral("Right or Up") : QStringLiteral("Left or Down"));
}

QString clahe_tooltip(double clip) {
    // The limits shown are the list's first and last, so it must stay in ascending order.
    return QStringLiteral(
               "CLAHE on the restored picture's lightness, clip limit %1 (%2 to %3: higher "
               "raises local contrast more)")
        .arg(QString::number(clip, 'f', 1), QString::number(CLAHE_CLIPS.front(), 'f', 1),
             QString::number(CLAHE_CLIPS.back(), 'f', 1));
}

}  // namespace nivelux
