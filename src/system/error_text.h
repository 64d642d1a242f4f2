#pragma once

#include <string>

namespace nivelux {

// The C library's words for `error` (an errno value), in English whatever the process's locale:
// they end the programs' own English messages ("could not write …: No space left on device"),
// and a manifest's reasons read the same from every machine of a cluster.
std::string error_text(int error);

}  // namespace nivelux
