#pragma once

#include <QObject>

class QLabel;
class QStatusBar;

namespace nivelux {

class FileNameLabel;
class ImageCanvas;
struct ShownPictures;

// The status bar's parts: the file, the version on screen, the zoom and the pixel under the
// pointer, fed from what the view shows. Messages (a save, a refusal) show over the first two for
// a while. The file's name is cut in the middle to leave its size and depth in view; its tooltip
// holds the whole path.
class StatusReadout : public QObject {
    Q_OBJECT

public:
    // Adds the parts to `bar`, which owns them, as it owns this.
    explicit StatusReadout(QStatusBar& bar);

    // Rewrites the parts from what `canvas` shows now of `shown`; nothing before a first photo.
    void refresh(const ImageCanvas& canvas, const ShownPictures& shown);

    const QLabel* file() const;
    const QLabel* version() const { return version_; }
    const QLabel* zoom() const { return zoom_; }
    const QLabel* pixel() const { return pixel_; }

private:
    FileNameLabel* file_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* zoom_ = nullptr;
    QLabel* pixel_ = nullptr;
};

}  // namespace nivelux
