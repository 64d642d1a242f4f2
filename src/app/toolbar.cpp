#include "app/toolbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/tooltips.h"
#include "app/widgets/spinner.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

namespace {

// A button as wide as `chars` digits of its font plus the style's margins, instead of the
// style's minimum width for text buttons.
void set_width_in_chars(QPushButton* button, int chars) {
    const int text_width = chars * button->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    button->setFixedWidth(text_width + 12);
}

QWidget* build_clahe_row(QWidget* toolbar, std::map<double, QPushButton*>& buttons) {
    auto* clahe_row = new QWidget(toolbar);
    auto* clahe_layout = new QHBoxLayout(clahe_row);
    // 1 px on each side of each button.
    clahe_layout->setContentsMargins(1, 0, 1, 0);
    clahe_layout->setSpacing(2);
    for (double clip : CLAHE_CLIPS) {
        auto* button = new QPushButton(QString::number(clip, 'f', 1), clahe_row);
        set_width_in_chars(button, 4);
        // Checked is the sunken look of the selected limit; the window alone decides it.
        button->setCheckable(true);
        button->setToolTip(clahe_tooltip(clip));
        clahe_layout->addWidget(button);
        buttons[clip] = button;
    }
    return clahe_row;
}

}  // namespace

Toolbar build_toolbar(QWidget* parent) {
    Toolbar toolbar;
    toolbar.frame = new QFrame(parent);
    auto* row = new QHBoxLayout(toolbar.frame);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(0);

    toolbar.upload = new QPushButton(QStringLiteral("Upload"), toolbar.frame);
    toolbar.save = new QPushButton(QStringLiteral("Save"), toolbar.frame);
    toolbar.about = new QPushButton(QStringLiteral("About"), toolbar.frame);
    toolbar.spinner = new Spinner(toolbar.frame);
    QWidget* clahe_row = build_clahe_row(toolbar.frame, toolbar.clahe_buttons);
    auto* clahe_label = new QLabel(QStringLiteral("CLAHE clip limit"), toolbar.frame);

    row->addWidget(toolbar.upload, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(toolbar.save, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    // Equal stretches on both sides keep About in the middle of the spare width.
    row->addStretch(1);
    row->addWidget(toolbar.about, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(toolbar.spinner, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(clahe_row, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(clahe_label, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    return toolbar;
}

}  // namespace nivelux
