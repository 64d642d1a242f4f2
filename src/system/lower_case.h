#pragma once

#include <string>

namespace nivelux {

// `text` with the ASCII letters A to Z in lower case and every other byte as it is, whatever the
// process's locale: extensions (".JPG") and names ("DICOMDIR") compared with the program's own,
// in which a locale's own case rules (a Turkish dotless i, say) have no place, nor a change to
// the bytes of a UTF-8 name.
std::string lower_case(std::string text);

}  // namespace nivelux
