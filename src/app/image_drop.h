#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace nivelux {

// The first local file among the dragged URLs; links to anything else are passed over.
std::optional<std::filesystem::path> first_local_file(const QMimeData* data);

// Lets files be dropped onto a window. A drop hands the first local file to `open`; while
// `accepting` says no (the window is busy), drags are refused. The file is always copied, never
// moved, so that the program that started the drag never deletes the user's photo.
//
// The file is opened just after the drop returns: the program the drag came from waits for the
// drop's answer, and must not be kept waiting behind an error box.
class ImageDrop : public QObject {
    Q_OBJECT

public:
    using Open = std::function<void(const std::filesystem::path&)>;

    // Installs itself on `window`, which owns it.
    ImageDrop(QWidget* window, std::function<bool()> accepting, Open open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::filesystem::path> wanted(const QMimeData* data) const;

    std::function<bool()> accepting_;
    Open open_;
};

}  // namespace nivelux
