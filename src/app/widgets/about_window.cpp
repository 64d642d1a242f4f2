#include "app/widgets/about_window.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace nivelux {

namespace {

struct Line {
    const char* text;
    int top;
    int bottom;
    bool title;
};

constexpr Line LINES[] = {
    {"Nivelux V.1", 10, 0, true},
    {"Eye fundus images enhancement program", 0, 0, false},
    {"Developed by the Nivelux contributors", 0, 0, false},
    {"The Nivelux project", 0, 0, false},
    {"Free software under the GNU GPL, version 3 or later", 0, 0, false},
    {"2025", 0, 0, false},
    {"With thanks to everyone who tests it and reports back", 0, 0, false},
    {"Contributions are welcome", 0, 10, false},
};

constexpr int SIDE_PADDING = 10;
constexpr int TITLE_POINT_SIZE = 12;

QLabel* make_line(const Line& line, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(line.text), parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setContentsMargins(SIDE_PADDING, line.top, SIDE_PADDING, line.bottom);
    if (line.title) {
        QFont font = label->font();
        font.setPointSize(TITLE_POINT_SIZE);
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

void centre_over(QWidget* window, const QWidget* over) {
    window->move(over->x() + floor_half(over->width() - window->width()),
                 over->y() + floor_half(over->height() - window->height()));
}

}  // namespace

int floor_half(int value) {
    return value >= 0 ? value / 2 : -((1 - value) / 2);
}

QWidget* open_about_window(QWidget* main_window) {
    auto* about = new QWidget(main_window, Qt::Window);
    about->setAttribute(Qt::WA_DeleteOnClose);
    // The program ends when its main window closes, even while About boxes are still open.
    about->setAttribute(Qt::WA_QuitOnClose, false);
    about->setWindowTitle("About");

    auto* column = new QVBoxLayout(about);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window takes the size its contents need and the user cannot change it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    for (const Line& line : LINES) {
        column->addWidget(make_line(line, about));
    }

    auto* ok = new QPushButton("OK", about);
    QObject::connect(ok, &QPushButton::clicked, about, &QWidget::close);
    // As a dialog's OK would: Esc and Enter close the box wherever its focus is.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return),
                                    QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, about);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, about, &QWidget::close);
    }
    column->addWidget(ok, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    // Qt makes a parented window transient for its parent; this one is an independent window
    // that the main window may cover.
    about->winId();
    about->windowHandle()->setTransientParent(nullptr);

    about->ensurePolished();
    column->activate();
    about->adjustSize();
    centre_over(about, main_window);
    about->show();
    return about;
}

}  // namespace nivelux
