#pragma once

#include <string>

namespace nivelux {

// What tells one run's manifest rows from another's, in a manifest that runs append to: a random
// identifier, the time it started and the program's version that made it.
struct RunIdentity {
    std::string id;       // a random UUID, without braces
    std::string started;  // ISO 8601 in UTC, to the second: "2024-05-17T10:42:03Z"
    std::string version;
};

RunIdentity new_run_identity(const std::string& version);

}  // namespace nivelux
