#pragma once

namespace nivelux {

// Which version of a picture the view shows: the source, the restored one or its CLAHE.
enum class ViewMode { original, procesada, clahe };

}  // namespace nivelux
