#pragma once

#include <cstddef>

namespace nivelux {

// Bytes the window's save job holds at its peak when it writes every frame of a multi-frame
// source into one file (`frames` in all, the first already enhanced on screen): the enhancement
// of one further frame at a time, restored and, with `clahe`, equalised; the further frames
// enhanced so far; and the file's pixels with its encoded bytes, every frame of both. Pictures
// are three-channel, at `bytes_per_sample`.
std::size_t frames_save_peak_bytes(int rows, int cols, int bytes_per_sample, int frames,
                                   bool clahe);

}  // namespace nivelux
