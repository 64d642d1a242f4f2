#include "app/shown_controls.h"

#include <QLabel>
#include <QPushButton>

#include "app/widgets/slider_with_side_arrows.h"
#include "app/widgets/stepped_slider.h"

namespace nivelux {

void show_slider_settings(SteppedSlider& p, SteppedSlider& q, SteppedSlider& K,
                          const EnhanceSettings& settings) {
    p.set(settings.p);
    q.set(settings.q);
    K.set(settings.K);
    // The settings table's decimals here only (K=0.040); the arrows and the release write two.
    p.var->setText(slider_text(QStringLiteral("p"), p.get(), P_RANGE.decimals));
    q.var->setText(slider_text(QStringLiteral("q"), q.get(), Q_RANGE.decimals));
    K.var->setText(slider_text(QStringLiteral("K"), K.get(), K_RANGE.decimals));
}

namespace {

void align_slider(SteppedSlider& slider, const QString& name, double value, int decimals) {
    slider.set(value);
    const QString label = slider.var->text();
    if (label != slider_text(name, slider.get()) &&
        label != slider_text(name, slider.get(), decimals)) {
        slider.var->setText(slider_text(name, slider.get(), decimals));
    }
}

}  // namespace

void align_slider_settings(SteppedSlider& p, SteppedSlider& q, SteppedSlider& K,
                           const EnhanceSettings& settings) {
    align_slider(p, QStringLiteral("p"), settings.p, P_RANGE.decimals);
    align_slider(q, QStringLiteral("q"), settings.q, Q_RANGE.decimals);
    align_slider(K, QStringLiteral("K"), settings.K, K_RANGE.decimals);
}

void show_clahe_selection(const std::map<double, QPushButton*>& buttons,
                          std::optional<double> clip) {
    for (const auto& [value, button] : buttons) {
        button->setChecked(clip && *clip == value);
    }
}

}  // namespace nivelux
