#pragma once

#include <string>
#include <vector>

namespace nivelux {

// The extensions Save offers for a picture of `depth` and `channels` (1 for a grey photo's
// versions, 3 otherwise) made from a file named with `source_extension`, the first being the one
// proposed. The source's own, as always, when its format stores such a picture or is none the
// program knows (the write then answers for it); otherwise the formats that hold it exactly,
// TIFF first, then PNG. A 64-bit float colour picture, which no format holds, is offered TIFF,
// which keeps it as 32-bit float and says so.
std::vector<std::string> save_formats(const std::string& source_extension, int depth, int channels);

}  // namespace nivelux
