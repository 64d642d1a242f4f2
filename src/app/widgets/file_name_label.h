#pragma once

#include <QLabel>
#include <QString>

namespace nivelux {

// A file's name and what follows it ("  640 × 480, 8-bit") in one label that may be narrower
// than both: the name gives up its middle to an ellipsis (elided_name_text) whenever the label
// is resized, and its tooltip holds the file's whole path.
class FileNameLabel : public QLabel {
    Q_OBJECT

public:
    explicit FileNameLabel(QWidget* parent = nullptr);

    void set_file(const QString& name, const QString& details, const QString& path);

    // The whole text, so that a layout with room to spare shows the name uncut.
    QSize sizeHint() const override;
    // The details and an ellipsis: a layout short of room takes it from the name first.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int text_width(const QString& text) const;
    void fit();

    QString name_;
    QString details_;
};

}  // namespace nivelux
