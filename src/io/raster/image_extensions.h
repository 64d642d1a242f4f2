#pragma once

#include <string>
#include <vector>

namespace nivelux {

// Every extension (lower case, with its dot) that OpenCV 4 has a codec for, in reading and in
// writing: the files the window steps through in a folder, and the candidates for the formats
// this build encodes. A build may lack some of the codecs; a file it cannot decode is refused
// when it is opened, as any damaged one.
const std::vector<std::string>& image_extensions();

}  // namespace nivelux
