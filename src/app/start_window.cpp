/*
 * Shows the window and queues the file's opening with its own copy of the path.
 */
#include "app/start_window.h"

#include <QTimer>

#include "app/app.h"

namespace nivelux {

void start_window(App& window, const std::optional<std::filesystem::path>& file) {
    window.show();
    if (file) {
        QTimer::singleShot(0, &window, [&window, path = *file] { window.open_image(path); });
    }
}

}  // namespace nivelux
