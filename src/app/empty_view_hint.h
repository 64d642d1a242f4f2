#pragma once

class QLabel;

namespace nivelux {

class ImageCanvas;

// Puts in the middle of `view` what the empty view says to do first, and returns it for the
// window to hide once a picture arrives. A label over the view rather than drawing in it, so
// that the view draws only pictures; clicks go through it to the view.
QLabel* add_empty_view_hint(ImageCanvas& view);

}  // namespace nivelux
