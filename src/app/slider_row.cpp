#include "app/slider_row.h"

#include <QFrame>
#include <QGridLayout>
#include <QPushButton>

#include "app/tooltips.h"
#include "app/widgets/slider_with_side_arrows.h"
#include "app/widgets/stepped_slider.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

SliderRow build_slider_row(QWidget* parent, const std::function<void()>& command) {
    SliderRow row;
    row.frame = new QFrame(parent);
    auto* grid = new QGridLayout(row.frame);
    // 10 px around the row plus 5 px around each control.
    grid->setContentsMargins(15, 15, 15, 15);
    grid->setHorizontalSpacing(10);

    SteppedSlider** sliders[] = {&row.p, &row.q, &row.K};
    for (int column = 0; column < 3; ++column) {
        const ParameterRange& range = PARAMETER_RANGES[column];
        auto [frame, slider] =
            create_slider_with_side_arrows(row.frame, QString::fromLatin1(range.name), range.from,
                                           range.to, range.step, range.initial, command);
        *sliders[column] = slider;
        slider->setToolTip(slider_tooltip(range));
        for (auto* arrow : frame->findChildren<QPushButton*>()) {
            arrow->setToolTip(arrow_tooltip(range, arrow->text() == QStringLiteral("↑")));
        }
        grid->addWidget(frame, 0, column, Qt::AlignCenter);
        grid->setColumnStretch(column, 1);
    }
    return row;
}

}  // namespace nivelux
