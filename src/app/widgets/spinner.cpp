/*
 * Turns the busy glyph with a single-shot timer that `_animate()` re-arms after showing a glyph,
 * so the turning lasts only as long as `_running` stays set.
 */
#include "app/widgets/spinner.h"

#include <QFontMetrics>

namespace nivelux {

namespace {

constexpr int kTickMs = 100;

}  // namespace

Spinner::Spinner(QWidget* parent) : QLabel(parent) {
    setFont(QFont(QStringLiteral("Helvetica"), SPINNER_FONT_SIZE));
    setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(SPINNER_COLOR)));
    setAlignment(Qt::AlignCenter);
    // Two characters wide, so the toolbar does not shift when the glyphs come and go.
    setFixedWidth(2 * fontMetrics().horizontalAdvance(QLatin1Char('0')));
    tick_.setSingleShot(true);
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, &Spinner::_animate);
}

void Spinner::start_spinner() {
    if (_running) {
        return;
    }
    _running = true;
    // Called directly, so the first glyph shows at once instead of one tick later.
    _animate();
}

void Spinner::stop_spinner() {
    _running = false;
    tick_.stop();
    setText(QString());
}

void Spinner::_animate() {
    if (!_running) {
        return;
    }
    setText(_frames[_idx]);
    // Goes from 3 back to 0. Stopping leaves the index alone, so the next start carries on from
    // here.
    _idx = (_idx + 1) % static_cast<int>(_frames.size());
    tick_.start();
}

}  // namespace nivelux
