#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nivelux {

// One input of fuzz_open is a selector byte followed by the bytes of a file. The selector picks
// the file's extension (low four bits), whether the batch program handles the file rather than
// the window (bit 4), and the CLAHE clip applied, if any (bits 5 to 7).
struct OpenChoice {
    std::string extension;  // with its dot, or empty
    bool batch = false;
    std::optional<double> clahe_clip;
};

OpenChoice open_choice(std::uint8_t selector);

// The selector for these choices; the extension must be one open_extensions() lists and the clip
// one of the window's CLAHE buttons.
std::uint8_t open_selector(const std::string& extension, bool batch,
                           std::optional<double> clahe_clip);

std::vector<std::string> open_extensions();

// How far a file got on its way through the program.
enum class OpenStage {
    refused,     // too large, from its header or once decoded
    unreadable,  // not an image any decoder reads
    failed,      // OpenCV rejected the picture on the way; the program reports that
    enhanced,    // enhanced and shown, but not written: its extension names no format to write
    written,     // enhanced and written back under its own extension
};

struct OpenOutcome {
    OpenStage stage = OpenStage::unreadable;
    std::vector<std::string> problems;  // promises of the code the file showed broken
};

// Writes the file into a fresh temporary folder and takes it where the window takes a file it
// opens (the header's size, the decoder, the restoration, CLAHE, the view's rendering and the
// safe write back) or where the batch program does.
OpenOutcome open_input(const std::uint8_t* data, std::size_t size);

}  // namespace nivelux
