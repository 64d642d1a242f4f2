#pragma once

#include <filesystem>
#include <optional>

namespace nivelux {

class App;

// Shows the window as the program starts it, and opens `file` as Upload would once the event
// loop runs: by then the window is on screen, and an error box about the file has it to sit on.
void start_window(App& window, const std::optional<std::filesystem::path>& file);

}  // namespace nivelux
